#include "core/gzip.hpp"

#include <zlib.h>

namespace {

// 16 + MAX_WBITS: expect a gzip wrapper, not raw zlib data.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

}  // namespace

void GzipDecoder::StreamEnder::operator()(void* stream) const noexcept {
  auto* zstream = static_cast<z_stream*>(stream);
  inflateEnd(zstream);
  delete zstream;
}

Expected<GzipDecoder> GzipDecoder::create() {
  auto stream = std::make_unique<z_stream>();
  if (inflateInit2(stream.get(), kGzipWindowBits) != Z_OK) {
    return Failure{"cannot start gzip decoding"};
  }
  return GzipDecoder(Stream(stream.release()));
}

bool GzipDecoder::feed(std::string_view input, std::string& out) {
  auto* stream = static_cast<z_stream*>(stream_.get());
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
