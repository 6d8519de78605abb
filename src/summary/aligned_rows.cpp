/*
 * Lays out rows in two passes, since no cell can be padded until the widest cell of its column is
 * known.
 */
#include "summary/aligned_rows.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/text.hpp"

std::string alignedRows(const std::vector<std::vector<std::string>>& rows,
                        std::span<const Align> aligns) {
  std::vector<size_t> widths(aligns.size(), 0);
  for (const auto& row : rows) {
    // Cells beyond the last alignment are neither measured nor printed.
    for (size_t k = 0; k < row.size() && k < widths.size(); ++k) {
      widths[k] = std::max(widths[k], displayWidth(row[k]));
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t k = 0; k < row.size() && k < widths.size(); ++k) {
      if (k > 0) line += "  ";
      const size_t pad = widths[k] - displayWidth(row[k]);
      if (aligns[k] == Align::Right) line.append(pad, ' ');
      line += row[k];
      if (aligns[k] == Align::Left) line.append(pad, ' ');
    }
    // On an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}
