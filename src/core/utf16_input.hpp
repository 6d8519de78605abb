// Input files saved as UTF-16, turned into the UTF-8 that every reader of
// the program takes. Excel's "Unicode Text" and Windows PowerShell 5.1's `>`
// and Out-File write UTF-16 LE with a byte order mark (FF FE); the mark (FE
// FF for big endian) is what tells such a file from UTF-8, so a file without
// one is passed on as it is. Pure: bytes in, UTF-8 or a fault out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

// Where and why UTF-16 input is broken. Such input is refused rather than
// mended: a name with a character replaced would be sent as another name.
struct Utf16Fault {
  enum class Kind {
    LoneSurrogate,  // half of a surrogate pair, without the other half
    OddLength,      // the input ends inside a code unit
  };
  Kind kind = Kind::LoneSurrogate;
  uint64_t offset = 0;  // of the unit at fault (or the odd last byte), from 0, the mark counted
  uint64_t line = 1;    // from 1: LF, CRLF and a lone CR each end one
  uint16_t unit = 0;    // LoneSurrogate: the unit alone

  bool operator==(const Utf16Fault&) const = default;
};

// Decodes input fed in chunks of any size: a code unit, and a surrogate
// pair, may be split across chunks. The first two bytes decide: a UTF-16
// mark, little or big endian, and the rest is decoded; anything else, and
// every byte goes through untouched.
class Utf16Input {
 public:
  // What becomes of the UTF-16 mark: a UTF-8 mark in its place, so that a
  // reader that keeps a marked input's mark (the CSV output does) still
  // sees one, or nothing.
  enum class Mark { Keep, Drop };

  explicit Utf16Input(Mark mark = Mark::Keep) : mark_(mark) {}

  // The UTF-8 of the next chunk: the chunk itself while the input is not
  // UTF-16, else a view of the decoder's own text, valid until the next
  // call. Nothing while the first two bytes are not in yet. When the input
  // is broken, the text before the fault: see fault(), after which every
  // call gives nothing.
  [[nodiscard]] std::string_view feed(std::string_view chunk);
  // Says that no more input follows: what was held back, unless the input
  // ends inside a character (see fault()).
  [[nodiscard]] std::string_view finish();

  // Whether the input began with a UTF-16 mark (known once two bytes came).
  bool isUtf16() const { return order_ == Order::Little || order_ == Order::Big; }
  const std::optional<Utf16Fault>& fault() const { return fault_; }

 private:
  enum class Order { Unknown, None, Little, Big };

  void decide();
  void decode(std::string_view bytes);
  void take(uint16_t unit);
  void countLine(char32_t codePoint);
  void fail(Utf16Fault::Kind kind, uint64_t offset, uint16_t unit);

  Mark mark_;
  Order order_ = Order::Unknown;
  std::string out_;
  std::string head_;              // the first bytes, before the order is known
  std::optional<uint8_t> half_;   // the first byte of a unit split across chunks
  std::optional<uint16_t> high_;  // a high surrogate waiting for its low one
  uint64_t offset_ = 0;           // of the next byte to decode
  uint64_t line_ = 1;
  bool afterCr_ = false;
  std::optional<Utf16Fault> fault_;
};

// Whether the bytes begin with a UTF-16 mark, either order.
[[nodiscard]] bool hasUtf16Mark(std::string_view bytes);

// A whole input's bytes as UTF-8, by the same rules: `bytes` itself when it
// has no UTF-16 mark.
[[nodiscard]] Expected<std::string, Utf16Fault> utf8OfInput(std::string bytes,
                                                            Utf16Input::Mark mark);
