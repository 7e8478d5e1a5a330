#pragma once
// One HTTP/1.1 request as the loopback interface server reads it. The head is parsed strictly:
// a request line of three parts, then "name: value" lines; names compare without case. Bodies
// come only with Content-Length (no chunked uploads).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvetail::app {

inline constexpr std::size_t kHttpHeadMax = 16 * 1024;
/// The largest body read into memory (a file sent as data); each command has its own, smaller or
/// equal. An upload is streamed to disk and has the send's own limit.
inline constexpr std::size_t kHttpBodyMax = 64 * 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  /// The first header of that name (given in lower case), or nothing.
  std::optional<std::string_view> header(std::string_view lower_name) const;
  std::string_view path() const;
  /// The value of `name` in the query, undecoded; nothing when absent.
  std::optional<std::string_view> query_value(std::string_view name) const;
  bool wants_close() const;
};

/// The head (everything before the blank line, without it). Nothing when it is malformed, and
/// when its body's length is ambiguous: Content-Length twice, not a decimal, or beside
/// Transfer-Encoding.
std::optional<HttpRequest> parse_request_head(std::string_view head);

/// The body length the head announces: 0 without Content-Length, nothing when the value does not
/// fit or the request is chunked. Each route holds it to its own limit.
std::optional<std::size_t> announced_body_length(const HttpRequest& request);

}  // namespace corvetail::app

namespace corvetail::app {

/// `%XX` escapes decoded; nothing when an escape is malformed.
std::optional<std::string> percent_decoded(std::string_view text);

}  // namespace corvetail::app
