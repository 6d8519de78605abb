// What one input row of a batch asks the service: the request it makes, or
// why it makes none. Pure: a header and records in, requests or messages out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/columns.hpp"
#include "core/csv.hpp"
#include "core/expected.hpp"
#include "core/service.hpp"

// One request as it goes on the wire, without the base address.
struct BatchRequest {
  std::string method;
  std::string path;
  std::string body;  // the JSON object, as the exchange sends it

  bool operator==(const BatchRequest&) const = default;
};

// Two rows asking the same thing have the same key, and only they do: the
// method and path hold no blank, so the first two blanks split it.
std::string requestKey(const BatchRequest& request);
// The endpoint under which an answer store keeps the request's answer, with
// the body as its payload: "POST /v2/gender". The base address is left out,
// so that a store outlives a change of address to the same service.
std::string requestEndpoint(const BatchRequest& request);

// Refuses a header that names none of first_name, full_name and email,
// listing its names.
[[nodiscard]] Expected<void> checkHeader(std::span<const std::string> header,
                                         const InputColumns& columns);

// A data row, ready to be asked: its cells (exactly as many as the header
// has names) and either its request or the error its row gets instead.
struct BatchRow {
  std::vector<std::string> cells;
  Expected<BatchRequest> request;
  // Refused unsent because a cell is not UTF-8 (a legacy code page), which
  // the run's last lines name, since the reason is otherwise only in the
  // output file.
  bool notUtf8 = false;
  // Every cell is empty, as the rows a spreadsheet leaves after its data
  // (",,"): written through with no answer and no error, never sent. Its
  // request is then a failure without a message.
  bool blank = false;
};

// Prepares one data row for a gender or origin query. A row with more fields
// than the header is malformed: the CsvError names its line. A row with fewer
// fields is taken as one whose missing last cells are empty and is padded to
// the header's width: spreadsheets leave trailing empty cells out when they
// export, and padding keeps the output's columns aligned. A row whose cells
// are all empty is blank.
[[nodiscard]] Expected<BatchRow, CsvError> prepareRow(QueryKind query, const InputColumns& columns,
                                                      size_t headerWidth, CsvRecord record);

// The message for a malformed input file.
std::string malformedInputMessage(const CsvError& error);
