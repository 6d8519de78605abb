/*
 * Turns marked UTF-16 input into UTF-8 chunk by chunk and passes other input through unchanged.
 * feed() holds bytes back until two are in, decide() settles the byte order from them, and
 * decode() then pairs bytes into units for take(), which joins surrogates and appends to out_. A
 * byte or high surrogate left over at a chunk's end waits in half_ or high_, so finish() has to
 * follow the last chunk to report one that never got its other half. The first fault ends decoding
 * for good.
 */
#include "core/utf16_input.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";

bool isHighSurrogate(uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string_view Utf16Input::feed(std::string_view chunk) {
  if (fault_) return {};
  if (order_ == Order::None) return chunk;
  out_.clear();
  if (order_ == Order::Unknown) {
    // One or two here: while the order is unknown, head_ holds at most one byte.
    const size_t wanted = 2 - head_.size();
    head_.append(chunk.substr(0, wanted));
    chunk.remove_prefix(std::min(wanted, chunk.size()));
    if (head_.size() < 2) return std::string_view();
    decide();
    if (order_ == Order::None) {
      // The first bytes were held back to look at: they go on with the rest.
      out_ = std::move(head_);
      out_.append(chunk);
      return std::string_view(out_);
    }
  }
  decode(chunk);
  return std::string_view(out_);
}

std::string_view Utf16Input::finish() {
  if (fault_) return {};
  out_.clear();
  if (order_ == Order::Unknown) {
    // Less than two bytes in all: no mark.
    order_ = Order::None;
    out_ = std::move(head_);
    return std::string_view(out_);
  }
  if (order_ == Order::None) return std::string_view();
  if (high_) {
    // Steps back over the waiting unit, and over a stray byte if one was counted after it: FF FE
    // 3D D8 41 leaves offset_ at 5, so the fault is at 2.
    fail(Utf16Fault::Kind::LoneSurrogate, offset_ - 2 - (half_ ? 1 : 0), *high_);
  } else if (half_) {
    fail(Utf16Fault::Kind::OddLength, offset_ - 1, 0);
  }
  return std::string_view(out_);
}

void Utf16Input::decide() {
  const std::string_view head(head_);
  if (head == kLittleEndianMark || head == kBigEndianMark) {
    order_ = head == kLittleEndianMark ? Order::Little : Order::Big;
    offset_ = 2;
    if (mark_ == Mark::Keep) out_ = kUtf8Mark;
    head_.clear();
  } else {
    order_ = Order::None;
  }
}

void Utf16Input::decode(std::string_view bytes) {
  // A two-byte unit becomes at most three bytes of UTF-8, hence half as much again.
  out_.reserve(out_.size() + bytes.size() + bytes.size() / 2);
  size_t at = 0;
  if (half_ && !bytes.empty()) {
    const auto second = static_cast<uint8_t>(bytes[0]);
    const uint8_t first = *half_;
    half_.reset();
    // The first byte was counted when it was stored, so only the second is added.
    ++offset_;
    ++at;
    take(order_ == Order::Big ? static_cast<uint16_t>((first << 8) | second)
                              : static_cast<uint16_t>((second << 8) | first));
  }
  for (; at + 1 < bytes.size() && !fault_; at += 2) {
    const auto first = static_cast<uint8_t>(bytes[at]);
    const auto second = static_cast<uint8_t>(bytes[at + 1]);
    offset_ += 2;
    take(order_ == Order::Big ? static_cast<uint16_t>((first << 8) | second)
                              : static_cast<uint16_t>((second << 8) | first));
  }
  if (!fault_ && at < bytes.size()) {
    half_ = static_cast<uint8_t>(bytes[at]);
    ++offset_;
  }
}

// One code unit, whose last byte came just before offset_.
void Utf16Input::take(uint16_t unit) {
  const uint64_t unitOffset = offset_ - 2;
  if (high_) {
    if (!isLowSurrogate(unit)) {
      // The waiting high surrogate is at fault, not the unit that failed to complete it.
      fail(Utf16Fault::Kind::LoneSurrogate, unitOffset - 2, *high_);
      return;
    }
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    const char32_t codePoint =
        0x10000 + ((char32_t{*high_} - 0xD800) << 10) + (char32_t{unit} - 0xDC00);
    high_.reset();
    countLine(codePoint);
    appendUtf8(out_, codePoint);
    return;
  }
  if (isHighSurrogate(unit)) {
    high_ = unit;
    return;
  }
  if (isLowSurrogate(unit)) {
    fail(Utf16Fault::Kind::LoneSurrogate, unitOffset, unit);
    return;
  }
  countLine(unit);
  if (unit < 0x80) {
    out_ += static_cast<char>(unit);
  } else {
    appendUtf8(out_, unit);
  }
}

void Utf16Input::countLine(char32_t codePoint) {
  if (codePoint == U'\r') {
    ++line_;
    afterCr_ = true;
    return;
  }
  // The CR of a CRLF has already counted the line; afterCr_ outlives the chunk, so a split pair
  // still counts once.
  if (codePoint == U'\n' && !afterCr_) ++line_;
  afterCr_ = false;
}

void Utf16Input::fail(Utf16Fault::Kind kind, uint64_t offset, uint16_t unit) {
  fault_ = Utf16Fault{.kind = kind, .offset = offset, .line = line_, .unit = unit};
}

bool hasUtf16Mark(std::string_view bytes) {
  return bytes.starts_with(kLittleEndianMark) || bytes.starts_with(kBigEndianMark);
}

Expected<std::string, Utf16Fault> utf8OfInput(std::string bytes, Utf16Input::Mark mark) {
  Utf16Input input(mark);
  const std::string_view head = input.feed(bytes);
  if (!input.isUtf16() && !input.fault()) {
    // Two bytes or more decide at once; fewer are held for finish().
    if (bytes.size() >= 2) return bytes;
    return std::string(input.finish());
  }
  // Copied before finish() is called, since that clears the buffer head points into.
  std::string text(head);
  text += input.finish();
  if (input.fault()) return *input.fault();
  return text;
}
