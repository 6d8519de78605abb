// Decoding a gzip-compressed answer body as it arrives, strictly: a stream
// that is cut short or corrupt is an error, never a shorter body.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"

class GzipDecoder {
 public:
  // A decoder ready for the first byte, or why zlib could not start one.
  [[nodiscard]] static Expected<GzipDecoder> create();

  // Appends what `input` decodes to onto `out`. False when the data is not
  // valid gzip; error() then says why.
  [[nodiscard]] bool feed(std::string_view input, std::string& out);

  // True when no input came at all or the last member ended properly.
  bool complete() const { return !inMember_; }

  const std::string& error() const { return error_; }

 private:
  // Ends the inflate state and frees the z_stream, which stays on the heap:
  // zlib's state points back at it, so it must not move with the decoder.
  struct StreamEnder {
    void operator()(void* stream) const noexcept;
  };
  using Stream = std::unique_ptr<void, StreamEnder>;  // z_stream, kept out of this header

  explicit GzipDecoder(Stream stream) : stream_(std::move(stream)) {}

  Stream stream_;
  bool inMember_ = false;
  std::string error_;
};
