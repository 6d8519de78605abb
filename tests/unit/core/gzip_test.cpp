/*
 * Compresses known texts with zlib and feeds them to GzipDecoder, whole, in pieces or damaged. One
 * helper builds a gzip member, another creates a decoder, feeds it the pieces in order and records
 * what came out. A body counts only when every feed succeeded and complete() then agrees, so the
 * tests look at both. The last test drives the decoder directly, because it has to move it between
 * two feeds.
 */
#include "core/gzip.hpp"

#include <zlib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// `text` as one gzip member.
std::string gzipped(std::string_view text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // The bound is asked for after the stream is set up, since it depends on those settings. It
  // leaves room for the whole output, so a single deflate call with Z_FINISH can reach
  // Z_STREAM_END.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer from the bound down to the bytes really written; leftover zeros would follow
  // the member as extra input.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Decoded {
  bool ok = true;
  bool complete = false;
  std::string body;
  std::string error;
};

// Feeds the pieces one after another, as an answer's body arrives.
Decoded decode(const std::vector<std::string>& pieces) {
  Decoded result;
  Expected<GzipDecoder> decoder = GzipDecoder::create();
  if (!decoder) {
    ADD_FAILURE() << decoder.failure().message;
    return result;
  }
  for (const std::string& piece : pieces) {
    // Stops at the first refusal; body keeps whatever was decoded before it.
    if (!decoder->feed(piece, result.body)) {
      result.ok = false;
      result.error = decoder->error();
      break;
    }
  }
  result.complete = decoder->complete();
  return result;
}

std::vector<std::string> byteByByte(std::string_view data) {
  std::vector<std::string> pieces;
  for (char c : data) pieces.emplace_back(1, c);
  return pieces;
}

TEST(GzipDecoder, DecodesWhateverTheBodyIsCutInto) {
  const std::string text = "{\"first_name\":\"Anna\",\"gender\":\"female\"}";
  const std::string member = gzipped(text);
  const std::string large(300000, 'x');  // inflates past one output buffer
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::string body;
  } cases[] = {
      {"nothing", {}, ""},
      {"one piece", {member}, text},
      {"byte by byte", byteByByte(member), text},
      {"two members", {member + gzipped("!")}, text + "!"},
      {"a member split between pieces", {member.substr(0, 7), member.substr(7)}, text},
      {"larger than the buffer", {gzipped(large)}, large},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decode(c.pieces);
    EXPECT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
    EXPECT_TRUE(decoded.complete) << c.name;
    EXPECT_EQ(decoded.body, c.body) << c.name;
  }
}

TEST(GzipDecoder, ACutOrCorruptStreamIsNeverABody) {
  const std::string member = gzipped("{\"remaining_credits\":12}");
  std::string flipped = member;
  // The trailer is four bytes of CRC-32 and then four of length, so the sixth byte from the end
  // lies in the checksum and the compressed data stays intact.
  flipped[flipped.size() - 6] ^= 0x55;  // in the CRC-32 of the data
  const struct {
    const char* name;
    std::string data;
    bool ok;  // feed accepted every byte; then only complete() tells
  } cases[] = {
      {"cut in the header", member.substr(0, 5), true},
      {"cut before the trailer", member.substr(0, member.size() - 4), true},
      {"a wrong checksum", flipped, false},
      {"not gzip at all", "{\"remaining_credits\":12}", false},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decode({c.data});
    EXPECT_EQ(decoded.ok, c.ok) << c.name;
    EXPECT_FALSE(decoded.ok && decoded.complete) << c.name;
    if (!decoded.ok) {
      EXPECT_TRUE(decoded.error.starts_with("corrupt gzip-compressed body: ")) << decoded.error;
    }
  }
}

// zlib's state points back at its stream, so a decoder that moves (into an
// Expected, out of it) must leave the stream where it was.
TEST(GzipDecoder, KeepsDecodingAfterItMoved) {
  const std::string text = "moved between two pieces";
  const std::string member = gzipped(text);
  Expected<GzipDecoder> first = GzipDecoder::create();
  ASSERT_TRUE(first.ok());
  std::string body;
  // Ten bytes are just the gzip header written here, so the move falls between header and data.
  ASSERT_TRUE(first->feed(member.substr(0, 10), body));
  GzipDecoder moved = std::move(first).value();
  ASSERT_TRUE(moved.feed(member.substr(10), body)) << moved.error();
  EXPECT_TRUE(moved.complete());
  EXPECT_EQ(body, text);
}

}  // namespace
