// Fuzzes the UTF-16 input decoder. The input is decoded:
// - whole, byte by byte and in chunks of a size its first byte picks, which
//   must all give the same text and the same fault;
// - and checked against a model: without a UTF-16 mark the text is the
//   input itself; with one, the text is valid UTF-8 that, encoded again as
//   UTF-16 in the input's byte order, gives back the input as far as its
//   fault (all of it when there is none), and a fault lies within the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf16_input.hpp"

#include "fuzz_support.hpp"

namespace {

struct Decoded {
  std::string text;
  std::optional<Utf16Fault> fault;

  bool operator==(const Decoded&) const = default;
};

Decoded decodeInChunks(std::string_view input, size_t chunkSize, Utf16Input::Mark mark) {
  Utf16Input decoder(mark);
  Decoded decoded;
  while (!input.empty()) {
    const size_t length = std::min(chunkSize, input.size());
    decoded.text += decoder.feed(input.substr(0, length));
    input.remove_prefix(length);
  }
  decoded.text += decoder.finish();
  decoded.fault = decoder.fault();
  return decoded;
}

void appendUnit(std::string& out, char32_t unit, bool bigEndian) {
  const auto high = static_cast<char>((unit >> 8) & 0xFF);
  const auto low = static_cast<char>(unit & 0xFF);
  out += bigEndian ? high : low;
  out += bigEndian ? low : high;
}

// UTF-8 text as UTF-16, apart from the decoder.
std::string encodeUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  while (!text.empty()) {
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(text, codePoint);
    check(length > 0, "the decoded text is valid UTF-8", text);
    text.remove_prefix(length);
    if (codePoint >= 0x10000) {
      const char32_t offset = codePoint - 0x10000;
      appendUnit(out, 0xD800 + (offset >> 10), bigEndian);
      appendUnit(out, 0xDC00 + (offset & 0x3FF), bigEndian);
    } else {
      appendUnit(out, codePoint, bigEndian);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t chunkSize = size == 0 ? 1 : 1 + static_cast<uint8_t>(input[0]) % 7;
  for (const Utf16Input::Mark mark : {Utf16Input::Mark::Keep, Utf16Input::Mark::Drop}) {
    const Decoded whole = decodeInChunks(input, input.size() + 1, mark);
    check(decodeInChunks(input, 1, mark) == whole, "byte by byte gives what whole gives", input);
    check(decodeInChunks(input, chunkSize, mark) == whole, "chunks give what whole gives", input);
    if (!hasUtf16Mark(input)) {
      check(whole.text == input && !whole.fault, "unmarked input goes through untouched", input);
      continue;
    }
    const bool bigEndian = input[0] == '\xFE';
    std::string text = whole.text;
    if (mark == Utf16Input::Mark::Keep) {
      check(text.starts_with("\xEF\xBB\xBF"), "the mark becomes UTF-8's", input);
      text.erase(0, 3);
    }
    const std::string again = std::string(input.substr(0, 2)) + encodeUtf16(text, bigEndian);
    if (!whole.fault) {
      check(again == input, "the text encodes back to the input", input);
      continue;
    }
    check(whole.fault->offset >= 2 && whole.fault->offset < size, "the fault lies within", input);
    check(again.size() <= whole.fault->offset && input.starts_with(again),
          "the text before a fault encodes back to the input before it", input);
  }
  return 0;
}
