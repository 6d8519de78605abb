// libcurl's callbacks for one hop: what its header lines and body pieces
// deliver, kept in an Answer, and the limits on what a body may hold. Seen
// by the transport's own files only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/gzip.hpp"

namespace transport_detail {

// What one hop's answer delivered, filled by libcurl's callbacks.
struct Answer {
  long status = 0;
  bool atBlockStart = true;   // the next header line opens a block: a status line
  bool headersDone = false;   // the final (non-1xx) header block is complete
  bool locationSeen = false;  // the first Location header decides; later ones are ignored
  std::optional<std::string> location;
  std::optional<std::string> retryAfter;
  std::optional<long long> contentLength;
  bool followable = false;  // a redirect we act on: its body is thrown away
  bool gzipEncoded = false;
  // Decodes the final answer's body, or says why no decoder could start
  // (which fails the body's first piece, not an empty body).
  std::optional<Expected<GzipDecoder>> gzip;
  size_t discarded = 0;
  std::string body;
  std::string readError;  // why reading the body was stopped
};

// Both callbacks refuse a transfer that no exchange registered an answer for.
size_t onHeader(char* data, size_t size, size_t count, void* user);
size_t onBody(char* data, size_t size, size_t count, void* user);

}  // namespace transport_detail
