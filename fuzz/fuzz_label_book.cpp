// Fuzzes the labels file: whatever its bytes, it is read, bound to a results
// header, and matched against rows without a crash; a labels row matches one
// results row at most, and every failure has a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "summary/label_book.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Expected<LabelBook> book = LabelBook::read(input, "labels.csv");
  if (!book) {
    check(!book.failure().message.empty(), "a refused file has a message");
    return 0;
  }
  const std::vector<std::string> header = {"id",     "first_name",  "id",
                                           "gender", "probability", "error"};
  if (Expected<void> bound = book->bind(header, 3); !bound) {
    check(!bound.failure().message.empty(), "a refused header has a message");
    return 0;
  }
  // Rows made of the input's own bytes, so that some of them match.
  std::vector<std::string> cells(header.size());
  size_t line = 2;
  for (size_t pos = 0; pos + 2 <= input.size() && line < 64; pos += 3, ++line) {
    cells[0] = std::string(input.substr(pos, 1));
    cells[1] = std::string(input.substr(pos + 1, 1));
    cells[2] = std::string(input.substr(pos, 2));
    const Expected<Label> label = book->labelOfRow(cells, line);
    if (!label) {
      check(!label.failure().message.empty(), "a second match has a message");
      return 0;
    }
  }
  const Expected<void> finished = book->finish();
  check(finished || !finished.failure().message.empty(), "an unmatched row has a message");
  return 0;
}
