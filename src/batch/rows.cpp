#include "batch/rows.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "batch/messages.hpp"
#include "core/json_writer.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

std::string cell(const std::vector<std::string>& cells, const InputColumns& columns,
                 InputColumn column) {
  const std::optional<size_t> index = columns[column];
  return index ? cells[*index] : std::string();
}

// The row's cells as the single query's values, so that both send the same
// payload for the same values.
GenderQuery rowQuery(const std::vector<std::string>& cells, const InputColumns& columns) {
  return {{cell(cells, columns, InputColumn::FirstName),
           cell(cells, columns, InputColumn::FullName), cell(cells, columns, InputColumn::Email)},
          cell(cells, columns, InputColumn::Country),
          cell(cells, columns, InputColumn::Locale),
          cell(cells, columns, InputColumn::Ip)};
}

// A cell that is not UTF-8 was written in a legacy code page (a spreadsheet's
// plain "CSV" is saved so): sent as it is, each such byte would become a
// replacement character, and the service would answer, for a credit, about a
// name that nobody wrote. The first such value sent, in column order, names
// the fault.
std::optional<Failure> notUtf8(const Payload& payload) {
  for (std::string_view name : kInputColumnNames) {
    const auto found = payload.find(std::string(name));
    if (found == payload.end() || isValidUtf8(found->second)) continue;
    return notUtf8In(name);
  }
  return std::nullopt;
}

}  // namespace

std::string requestEndpoint(const BatchRequest& request) {
  return request.method + " " + request.path;
}

std::string requestKey(const BatchRequest& request) {
  std::string key;
  key.reserve(request.method.size() + request.path.size() + request.body.size() + 2);
  key += request.method;
  key += ' ';
  key += request.path;
  key += ' ';
  key += request.body;
  return key;
}

Expected<void> checkHeader(std::span<const std::string> header, const InputColumns& columns) {
  if (columns.hasIdentifier()) return {};
  return headerWithoutIdentifier(header);
}

Expected<BatchRow, CsvError> prepareRow(QueryKind query, const InputColumns& columns,
                                        size_t headerWidth, CsvRecord record) {
  if (record.fields.size() > headerWidth) {
    return CsvError{record.line, "the row has " + std::to_string(record.fields.size()) +
                                     " fields, the header " + std::to_string(headerWidth)};
  }
  std::vector<std::string> cells = std::move(record.fields);
  cells.resize(headerWidth);
  if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); })) {
    return BatchRow{.cells = std::move(cells), .request = Failure{}, .blank = true};
  }
  const GenderQuery values = rowQuery(cells, columns);
  if (values.who.empty()) return BatchRow{std::move(cells), rowWithoutIdentifier()};
  const bool gender = query == QueryKind::Gender;
  const Route route = routeOf(gender ? QueryKind::Gender : QueryKind::Origin);
  const Payload payload = gender ? genderPayload(values) : originPayload(values.who);
  if (std::optional<Failure> refused = notUtf8(payload)) {
    return BatchRow{std::move(cells), std::move(*refused), true};
  }
  BatchRequest request{std::string(route.method), std::string(route.path),
                       writeJsonObject(payload)};
  return BatchRow{std::move(cells), std::move(request)};
}

std::string malformedInputMessage(const CsvError& error) {
  return malformedCsvAtLine(error.line, error.message);
}
