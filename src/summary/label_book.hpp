// The labels of a labels file (a sample written by -sample, its truth column
// filled in), matched to the results' rows by their input cells. Memory
// holds the labels file's rows, never the results'. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/expected.hpp"
#include "summary/validation.hpp"

// The column of a labels file that holds the labels.
inline constexpr std::string_view kTruthColumn = "truth";

class LabelBook {
 public:
  // The labels file's bytes; messages name the file as `path`.
  [[nodiscard]] static Expected<LabelBook> read(std::string_view bytes, std::string path);

  // Once the results' header is known: the results' columns that the
  // labels' columns name. `inputColumns`: how many of the header's columns
  // come from the input, which alone identify a row.
  [[nodiscard]] Expected<void> bind(const std::vector<std::string>& header, size_t inputColumns);
  // The label of the results row at `line` with these cells: none when no
  // labels row matches it. Fails when a labels row matches a second row.
  [[nodiscard]] Expected<Label> labelOfRow(const std::vector<std::string>& cells, size_t line);
  // After the last row: fails when a labels row matched none.
  [[nodiscard]] Expected<void> finish() const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    size_t line = 0;  // in the labels file
    Label label = Label::None;
    size_t matched = 0;  // the results line it matched; 0: none yet
  };

  std::string keyOf(const std::vector<std::string>& cells,
                    const std::vector<size_t>& positions) const;
  std::string at(size_t line) const;

  std::string path_;
  std::vector<std::string> header_;
  size_t truthAt_ = 0;
  std::vector<std::vector<std::string>> rows_;  // until bound
  std::vector<size_t> rowLines_;
  std::vector<size_t> resultPositions_;  // of the matching columns, in the results
  std::unordered_map<std::string, Entry> entries_;
};
