/*
 * Parses the text of a request head with functions that keep no state between calls. A caller
 * tests media_head_complete while reading, then takes the request line, has check_access_key strip
 * the key from its path, and gives what is left to route_media_path. The Range header is looked up
 * separately in the whole head. The helpers work on views into the caller's text, while the
 * request line, routed path and route handed out hold their own strings.
 */
#include "app/media_server/media_request.hpp"

#include <charconv>
#include <vector>

namespace corvetail::app {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_value(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only the line is folded to lower case, for ASCII letters and without the locale, so the prefix
// must be lower case already.
bool starts_with_lower(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A decimal that fits 64 bits, with one optional leading '+'.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: 18446744073709551616 sets the error, while "12a" converts to 12
  // without one and is refused because end stops at the 'a'.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=0-499" gives {0, 499} and "bytes=500-" gives {500, none}. "bytes=-500" has an empty
// start, which parse_decimal refuses.
std::optional<ByteRange> parse_range_value(std::string_view value) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || value.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  const auto start = parse_decimal(value.substr(0, dash));
  if (!start) return std::nullopt;
  const auto end_text = value.substr(dash + 1);
  if (end_text.empty()) return ByteRange{*start, std::nullopt};
  const auto end = parse_decimal(end_text);
  // A last byte before the first names no bytes at all: the header is ignored, as for any
  // range the server does not take, rather than read as some other range.
  if (!end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

}  // namespace

bool media_head_complete(std::string_view received) {
  for (std::size_t at = received.find('\n'); at != std::string_view::npos; at = received.find('\n', at + 1)) {
    const std::size_t next = at + 1;
    if (next < received.size() && received[next] == '\n') return true;
    // Both positions are checked against the size, so a head that so far ends in "\r\n\r" stays
    // incomplete until the next byte comes.
    if (next + 1 < received.size() && received[next] == '\r' && received[next + 1] == '\n') return true;
  }
  return false;
}

RequestLine parse_request_line(std::string_view request) {
  const std::string_view line = request.substr(0, request.find('\n'));
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  // For "GET /a?x=1 HTTP/1.1" the loop stops after "GET" and "/a?x=1", so the version is not read
  // and the path becomes "/a". A missing piece leaves its field empty.
  while (at < line.size() && pieces.size() < 2) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t begin = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > begin) pieces.push_back(line.substr(begin, at - begin));
  }
  RequestLine parsed;
  if (!pieces.empty()) parsed.method = pieces[0];
  if (pieces.size() > 1) parsed.path = pieces[1].substr(0, pieces[1].find('?'));
  return parsed;
}

std::optional<ByteRange> parse_range_header(std::string_view request) {
  constexpr std::string_view kName = "range:";
  std::size_t begin = 0;
  // After the last line begin becomes size + 1, which ends the loop; begin equal to size is an
  // empty last line and still a valid position for substr.
  while (begin <= request.size()) {
    std::size_t end = request.find('\n', begin);
    if (end == std::string_view::npos) end = request.size();
    std::string_view line = request.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (starts_with_lower(line, kName)) {
      if (auto range = parse_range_value(trim_value(line.substr(kName.size())))) return range;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> check_access_key(std::string_view path, std::string_view key) {
  // An empty key admits nothing. The length is tested before the indexing, so path[key.size() + 1]
  // and the loop below stay inside the path.
  if (key.empty() || path.size() < key.size() + 2 || path.front() != '/' || path[key.size() + 1] != '/') {
    return std::nullopt;
  }
  // Every byte is compared, so the time taken does not tell where a guess went wrong.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    difference |= static_cast<unsigned char>(path[i + 1] ^ key[i]);
  }
  if (difference != 0) return std::nullopt;
  // The slash after the key is kept: with the key "ab", "/ab/media/1f" gives "/media/1f".
  return std::string(path.substr(key.size() + 1));
}

bool is_hex_text(std::string_view text) {
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string range_log_text(const std::optional<ByteRange>& range) {
  if (!range) return "None";
  const std::string end = range->end ? "Some(" + std::to_string(*range->end) + ")" : "None";
  return "Some((" + std::to_string(range->start) + ", " + end + "))";
}

MediaRoute route_media_path(std::string_view routed) {
  constexpr std::string_view kDebug = "/debug/fetch/";
  if (routed.size() >= kDebug.size() && routed.starts_with(kDebug)) {
    // The rest of the path is passed on unchecked, so the caller must test it before use; the same
    // holds for the "/hls/" route.
    return {MediaRouteKind::DebugFetch, std::string(routed.substr(kDebug.size()))};
  }
  if (routed.size() < 5) return {};
  if (routed.starts_with("/hls/")) return {MediaRouteKind::Hls, std::string(routed.substr(5))};
  MediaRouteKind kind;
  std::string_view cid;
  if (routed.size() >= 10 && routed.starts_with("/thumb_hq/")) {
    kind = MediaRouteKind::ThumbHq;
    cid = routed.substr(10);
  } else if (routed.size() >= 7 && routed.starts_with("/thumb/")) {
    kind = MediaRouteKind::Thumb;
    cid = routed.substr(7);
  } else if (routed.starts_with("/media/")) {
    kind = MediaRouteKind::Media;
    cid = routed.substr(7);
  } else {
    return {};
  }
  // is_hex_text accepts an empty text, so emptiness is tested separately. "/media/12g" becomes
  // BadCid here, while a path with an unknown prefix is NotFound.
  if (cid.empty() || !is_hex_text(cid)) return {MediaRouteKind::BadCid, {}};
  return {kind, std::string(cid)};
}

}  // namespace corvetail::app
