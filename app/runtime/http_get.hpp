#pragma once
// Plain HTTP(S) GET requests for the node's small outside checks (node health, public
// address), and the POST of one body (a push to a Nerve node). No redirects are followed; the whole exchange has a time limit of its own.
//
//   auto request = http_get("https://example.test/ip", HttpGetOptions{});
//   auto answer = co_await std::move(request);
//   if (answer && answer->status / 100 == 2) use(answer->body);
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "p2p/core/future.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpGetOptions {
  std::chrono::milliseconds timeout{5000};
  /// Certificates to trust instead of the system's (a node's own authority, or a test's).
  std::optional<std::filesystem::path> ca_file;
  /// Bodies longer than this fail: these answers are a line or a small page.
  std::size_t max_body = 64 * 1024;
  /// When set, the request is a POST with these bytes as its whole body.
  std::optional<std::string> post_body;
};

/// Blocks the calling thread for the exchange. Fails with the client's reason (connection,
/// TLS, time-out, body too long); any HTTP status is an answer.
Result<HttpAnswer> http_get_blocking(const std::string& url, const HttpGetOptions& options);

/// The same on the blocking-work pool, started at once; the future gives its outcome.
p2p::BoxFuture<Result<HttpAnswer>> http_get(std::string url, HttpGetOptions options);

}  // namespace corvetail::app
