/*
 * Turns the text of an HTTP/1.x request head into a request object and answers questions about it.
 * Parsing checks the request line, then each field, and last the framing, which needs all the
 * fields collected. Field names are stored in lower case, which is why the lookups compare them
 * directly. Targets and query values stay percent-encoded; decoding is a separate step.
 */
#include "app/shell/http/http_request.hpp"

#include <algorithm>
#include <charconv>

namespace corvetail::app {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned type matters: std::tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Used for the method and for field names. Spaces are refused, so "Host : a" fails on the space
// before its colon.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != ':' && c != '(' && c != ')' && c != '"' && c != '/';
  });
}

bool has_control(std::string_view text) {
  // Fields are split at "\r\n" pairs, so a lone carriage return or line feed can remain inside a
  // value; this is what catches it. A tab is allowed.
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; });
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Where a body ends must be read the same way by every hop, or a second request can hide in the
// first one's body. So a head with two Content-Length fields (even equal ones), one that is not
// a plain decimal (a list "5, 5" included), or one beside Transfer-Encoding is refused whole
// rather than guessed at. A decimal too large to hold is left to the routes' size limits.
bool framing_is_unambiguous(const HttpRequest& request) {
  std::size_t lengths = 0;
  bool chunked = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "content-length") {
      if (!is_digits(value)) return false;
      ++lengths;
    }
    if (name == "transfer-encoding") chunked = true;
  }
  // Transfer-Encoding alone passes here, but announced_body_length() then gives no length for it.
  return lengths == 0 || (lengths == 1 && !chunked);
}

}  // namespace

// The name must be given in lower case, and the first of several equal fields wins. The view
// points into this request, so it must not outlive it.
std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  std::string_view view(target);
  // With no '?' the search gives npos and the whole target is returned; "/a?b=1" gives "/a".
  return view.substr(0, view.find('?'));
}

std::optional<std::string_view> HttpRequest::query_value(std::string_view name) const {
  std::string_view view(target);
  auto mark = view.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = view.substr(mark + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // A pair without '=' is compared whole and has an empty value, so in "/a?flag&x=1" the name
    // "flag" is found, while a name that is absent gives nothing. The first match wins.
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool HttpRequest::wants_close() const {
  auto connection = header("connection");
  return connection && lower(*connection) == "close";
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
  HttpRequest request;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  // Equal positions mean a single space, as in "GET /", where the version is missing.
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, last_space - first_space - 1));
  std::string_view version = line.substr(last_space + 1);
  // The line was cut at its first and last space, so extra ones end up in the target: "GET /a b
  // HTTP/1.1" gives "/a b", which is refused here.
  if (!is_token(request.method) || request.target.empty() || request.target.front() != '/' ||
      has_control(request.target) || request.target.find(' ') != std::string::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::nullopt;
  }
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  // The head may end with one "\r\n", but not with the blank line that closes it: an empty field
  // has no colon and refuses the whole head.
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    auto colon = field.find(':');
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return std::nullopt;
    std::string_view value = trim(field.substr(colon + 1));
    if (has_control(value)) return std::nullopt;
    request.headers.emplace_back(lower(field.substr(0, colon)), std::string(value));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  if (!framing_is_unambiguous(request)) return std::nullopt;
  return request;
}

// No length header means an empty body, 0. Nothing is returned for a transfer coding or for a
// number too large for size_t, so a caller must keep those apart from 0.
std::optional<std::size_t> announced_body_length(const HttpRequest& request) {
  if (request.header("transfer-encoding")) return std::nullopt;
  auto length = request.header("content-length");
  if (!length) return 0;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return value;
}

}  // namespace corvetail::app

namespace corvetail::app {

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Two characters must follow the '%': "%41" has them, while "%4" at the end of the text makes
    // the whole result nothing.
    if (i + 2 >= text.size()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // Both characters must be hex digits; "%4g" stops after the first and is refused. "%41" gives
    // 4 * 16 + 1 = 65, the letter A.
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

}  // namespace corvetail::app
