#include "core/transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

namespace {

// A plain-HTTP listener on loopback that records the head of one request and
// answers it with an empty 204. It gives up after a few seconds without one.
class OneRequestServer {
 public:
  OneRequestServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneRequestServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  OneRequestServer(const OneRequestServer&) = delete;
  OneRequestServer& operator=(const OneRequestServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool listening() const { return port_ != 0; }
  // The request head as received; call after the transfer ended.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 5000) != 1) return;
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd reading{connection, POLLIN, 0};
      if (poll(&reading, 1, 5000) != 1) break;
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<size_t>(got));
    }
    static constexpr char kAnswer[] = "HTTP/1.1 204 No Content\r\n\r\n";
    (void)send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    close(connection);
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::string request_;
};

// The run's handle outlives every exchange on it. Whatever an exchange lent
// it (error buffer, header list, the answer its callbacks fill, the body)
// lived in the exchange's frame, so none of it may still be registered once
// doRequest has returned: a later transfer on the handle sends none of it
// and reaches none of the exchange's state.
TEST(DoRequest, LeavesNothingOfItsOwnOnTheHandle) {
  ASSERT_TRUE(startTransport().ok());
  Expected<HttpClient> made = HttpClient::create(ClientSettings{std::chrono::seconds(5), {}, {}});
  ASSERT_TRUE(made.ok());
  HttpClient& client = made.value();
  ASSERT_NE(client.handle(), nullptr);
  // Nothing listens on port 1, so the exchange fails at once.
  const Expected<std::string> result =
      doRequest(client, "secret-key", "POST", "https://127.0.0.1:1/v2/gender",
                Payload{{"first_name", "Anna"}});
  ASSERT_FALSE(result.ok());

  OneRequestServer server;
  ASSERT_TRUE(server.listening());
  CURL* curl = static_cast<CURL*>(client.handle());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_URL, server.url().c_str());
  const CURLcode code = curl_easy_perform(curl);
  const std::string request = server.request();

  EXPECT_TRUE(request.starts_with("GET / HTTP/1.1\r\n")) << request;
  EXPECT_EQ(request.find("secret-key"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
  // No answer is registered to fill, so the callbacks decline the transfer.
  EXPECT_EQ(code, CURLE_WRITE_ERROR);
}

// A run whose client could not be made fails each query where it would
// send, worded like any exchange that could not start; an address that does
// not parse is still reported as such first.
TEST(DoRequest, WithoutAClientFailsAsAnExchangeThatCouldNotStart) {
  const struct {
    const char* method;
    const char* url;
    const char* message;
  } cases[] = {
      {"POST", "https://api.example.test/v2/gender",
       "Post \"https://api.example.test/v2/gender\": the HTTP client could not be initialised"},
      {"GET", "https://api.example.test/v2/statistic",
       "Get \"https://api.example.test/v2/statistic\": the HTTP client could not be "
       "initialised"},
      {"GET", "https://exa mple.test/v2/statistic",
       "cannot parse address \"https://exa mple.test/v2/statistic\": Bad hostname"},
  };
  for (const auto& c : cases) {
    Expected<HttpClient> none = Failure{"the HTTP client could not be initialised"};
    const Expected<std::string> result = doRequest(none, "key", c.method, c.url, std::nullopt);
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.failure().message, c.message);
  }
}

}  // namespace
