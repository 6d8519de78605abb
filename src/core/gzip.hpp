// Decoding a gzip-compressed answer body as it arrives, strictly: a stream
// that is cut short or corrupt is an error, never a shorter body.
#pragma once

#include <string>
#include <string_view>

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Appends what `input` decodes to onto `out`. False when the data is not
  // valid gzip; error() then says why.
  bool feed(std::string_view input, std::string& out);

  // True when no input came at all or the last member ended properly.
  bool complete() const { return !inMember_; }

  const std::string& error() const { return error_; }

 private:
  void* stream_;  // z_stream, kept out of this header
  bool ready_ = false;
  bool inMember_ = false;
  std::string error_;
};
