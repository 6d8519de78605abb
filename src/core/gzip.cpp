#include "core/gzip.hpp"

#include <zlib.h>

namespace {

// 16 + MAX_WBITS: expect a gzip wrapper, not raw zlib data.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

}  // namespace

GzipDecoder::GzipDecoder() : stream_(new z_stream{}) {
  ready_ = inflateInit2(static_cast<z_stream*>(stream_), kGzipWindowBits) == Z_OK;
  if (!ready_) error_ = "cannot start gzip decoding";
}

GzipDecoder::~GzipDecoder() {
  auto* stream = static_cast<z_stream*>(stream_);
  if (ready_) inflateEnd(stream);
  delete stream;
}

bool GzipDecoder::feed(std::string_view input, std::string& out) {
  if (!ready_) return false;
  auto* stream = static_cast<z_stream*>(stream_);
  char buffer[65536];
  while (!input.empty()) {
    // zlib counts in uInt, 32 bits even where size_t is 64: feed 1 GiB at
    // most at a time, far below that type's limit.
    uInt chunk = input.size() > 0x40000000u ? 0x40000000u : static_cast<uInt>(input.size());
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream->avail_in = chunk;
    inMember_ = true;
    int status;
    // Go on while input is left or zlib filled the buffer (it may hold more).
    do {
      stream->next_out = reinterpret_cast<Bytef*>(buffer);
      stream->avail_out = sizeof buffer;
      status = inflate(stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        error_ = std::string("corrupt gzip-compressed body: ") +
                 (stream->msg != nullptr ? stream->msg : "invalid data");
        return false;
      }
      out.append(buffer, sizeof buffer - stream->avail_out);
    } while (status == Z_OK && (stream->avail_in > 0 || stream->avail_out == 0));
    input.remove_prefix(chunk - stream->avail_in);
    if (status == Z_STREAM_END) {
      // A body may hold several members one after another.
      inMember_ = false;
      inflateReset(stream);
    }
  }
  return true;
}
