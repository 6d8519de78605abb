#include "core/transport_callbacks.hpp"

#include <algorithm>
#include <string_view>

#include "core/request_policy.hpp"
#include "core/text.hpp"

namespace transport_detail {

namespace {

constexpr size_t kRedirectBodyAllowance = 2048;
// A declared length is reserved for up front, which spares the copies of a
// growing body, but only up to this much: the length is the peer's word.
constexpr long long kReserveLimit = 256LL << 20;
// The largest decoded body accepted. A few kilobytes of gzip can inflate to
// gigabytes within the time limit; past this the run fails instead of being
// ended by the system for want of memory. Real answers are far smaller.
constexpr size_t kMaxBodyBytes = size_t{256} << 20;
constexpr std::string_view kBodyTooLarge = "answer body larger than the limit of 256 MiB";

std::string_view trimHeaderValue(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

long parseStatus(std::string_view statusLine) {
  size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  for (size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
    char c = statusLine[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// A Content-Length of at most 18 digits, which always fits a long long; a
// longer one declares more than any answer can hold and counts as absent,
// like any other malformed value.
[[nodiscard]] std::optional<long long> declaredLength(std::string_view value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  long long declared = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    declared = declared * 10 + (c - '0');
  }
  return declared;
}

}  // namespace

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr) return 0;
  Answer& answer = *static_cast<Answer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  // The final block is complete: trailers change nothing of the answer.
  if (answer.headersDone) return length;
  if (answer.atBlockStart && line.starts_with("HTTP/")) {
    // A new status line: whatever an informational answer sent is forgotten.
    // Only the first line of a block is one; later lines never restart it.
    answer = Answer{};
    answer.status = parseStatus(line);
    answer.atBlockStart = false;
    return length;
  }
  answer.atBlockStart = false;
  if (trimHeaderValue(line).empty()) {
    answer.atBlockStart = true;
    if (answer.status >= 200) {
      answer.headersDone = true;
      answer.followable = isRedirect(answer.status) && answer.location.has_value();
      if (answer.gzipEncoded && !answer.followable) answer.gzip.emplace(GzipDecoder::create());
      if (!answer.followable && !answer.gzipEncoded && answer.contentLength) {
        answer.body.reserve(size_t(std::min(*answer.contentLength, kReserveLimit)));
      }
      if (answer.followable && answer.contentLength.value_or(0) > long(kRedirectBodyAllowance)) {
        return 0;  // not worth reading: stop here and follow
      }
      if (!answer.followable && !answer.gzipEncoded &&
          answer.contentLength.value_or(0) > static_cast<long long>(kMaxBodyBytes)) {
        answer.readError = kBodyTooLarge;
        return 0;  // declared too large: no need to wait for it
      }
    }
    return length;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimHeaderValue(line.substr(colon + 1));
  if (equalsIgnoringAsciiCase(name, "location")) {
    if (!answer.locationSeen && !value.empty()) answer.location = std::string(value);
    answer.locationSeen = true;
  } else if (equalsIgnoringAsciiCase(name, "retry-after")) {
    if (!answer.retryAfter) answer.retryAfter = std::string(value);
  } else if (equalsIgnoringAsciiCase(name, "content-encoding")) {
    answer.gzipEncoded = equalsIgnoringAsciiCase(value, "gzip");
  } else if (equalsIgnoringAsciiCase(name, "content-length")) {
    if (std::optional<long long> declared = declaredLength(value)) answer.contentLength = declared;
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr) return 0;
  Answer& answer = *static_cast<Answer*>(user);
  size_t length = size * count;
  if (answer.followable) {
    answer.discarded += length;
    return answer.discarded > kRedirectBodyAllowance ? 0 : length;
  }
  if (answer.gzip) {
    if (!*answer.gzip) {
      answer.readError = answer.gzip->failure().message;
      return 0;
    }
    GzipDecoder& decoder = answer.gzip->value();
    if (!decoder.feed(std::string_view(data, length), answer.body)) {
      answer.readError = decoder.error();
      return 0;
    }
    // One piece inflates to at most some megabytes, so checking after it
    // bounds what the body can hold.
    if (answer.body.size() <= kMaxBodyBytes) return length;
    answer.readError = kBodyTooLarge;
    std::string().swap(answer.body);
    return 0;
  }
  if (answer.body.size() + length > kMaxBodyBytes) {
    answer.readError = kBodyTooLarge;
    return 0;
  }
  answer.body.append(data, length);
  return length;
}

}  // namespace transport_detail
