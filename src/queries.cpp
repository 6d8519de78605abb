#include "queries.hpp"

#include <cstdlib>
#include <string_view>

#include "output.hpp"
#include "platform.hpp"
#include "reports.hpp"
#include "responses.hpp"

namespace {

// The service's base address is fixed at build time; NOMIRA_BASE_URL may
// point the program elsewhere (a test service, a staging host), but only
// over HTTPS, since every request carries the key.
std::string endpoint(std::string_view path) {
  std::string base = getEnv("NOMIRA_BASE_URL").value_or(NOMIRA_DEFAULT_BASE_URL);
  std::string scheme = base.substr(0, 8);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https://" || base.size() == 8) {
    failWith("Error: NOMIRA_BASE_URL must be an https:// address.");
  }
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(path);
}

// What every query does with the exchange's result: fail, pass the raw
// answer through, or decode it and print the report.
template <typename Record>
void respond(ExchangeResult result, const std::string& outFormat,
             void (*report)(const Record&, const LineSink&)) {
  if (auto* failure = std::get_if<ExchangeError>(&result)) failWith(failure->text);
  std::string& body = std::get<std::string>(result);
  if (outFormat == "json") {
    printLine(StdStream::Out, {body});
    return;
  }
  Record record;
  if (std::optional<std::string> problem = decodeResponse(body, record)) {
    printLine(StdStream::Err, {"Error parsing JSON:", *problem});
    std::exit(1);
  }
  std::string().swap(body);  // a large answer need not outlive its record
  report(record, [](std::string_view line) { printText(StdStream::Out, line); });
}

}  // namespace

void handleGender(HttpClient& client, std::string apiKey, std::string firstName,
                  std::string fullName, std::string email, std::string country, std::string locale,
                  std::string ip, std::string outFormat) {
  Payload payload;
  if (!firstName.empty()) {
    payload["first_name"] = firstName;
  } else if (!fullName.empty()) {
    payload["full_name"] = fullName;
  } else if (!email.empty()) {
    payload["email"] = email;
  }
  if (!country.empty()) payload["country"] = country;
  if (!locale.empty()) payload["locale"] = locale;
  if (!ip.empty()) payload["ip"] = ip;
  respond(doRequest(client, apiKey, "POST", endpoint("/v2/gender"), payload), outFormat,
          genderReport);
}

void handleOrigin(HttpClient& client, std::string apiKey, std::string firstName,
                  std::string fullName, std::string email, std::string outFormat) {
  if (firstName.empty() && fullName.empty() && email.empty()) {
    failWith("Error: You must provide -first_name, -full_name, or -email for origin queries.");
  }
  Payload payload;
  if (!firstName.empty()) payload["first_name"] = firstName;
  if (!fullName.empty()) payload["full_name"] = fullName;
  if (!email.empty()) payload["email"] = email;
  respond(doRequest(client, apiKey, "POST", endpoint("/v2/country-of-origin"), payload), outFormat,
          originReport);
}

void handleStats(HttpClient& client, std::string apiKey, std::string outFormat) {
  respond(doRequest(client, apiKey, "GET", endpoint("/v2/statistic"), std::nullopt), outFormat,
          statsReport);
}
