/*
 * Builds HTTP response heads as text and narrows recorded content types to the few that may be
 * named in them. Each head ends with the blank line, so a body can follow directly. The
 * `origin_line` parameter is a whole header line with its line break, or empty, and goes in as it
 * is; the other arguments are bare values.
 */
#include "app/media_server/media_heads.hpp"

#include <fmt/format.h>

namespace corvetail::app {
namespace {

constexpr std::string_view kNoSniff = "X-Content-Type-Options: nosniff\r\n";

// An HTTP token character (RFC 9110 "tchar").
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace

std::string origin_line(std::string_view origin) { return fmt::format("Access-Control-Allow-Origin: {}\r\n", origin); }

std::string head_not_found(std::string_view origin_line) {
  // The zero length tells the client that the response is complete, so it does not wait for a
  // body.
  return fmt::format("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n{}\r\n", origin_line);
}

std::string head_debug_fetch(std::string_view origin_line) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n{}\r\n", origin_line);
}

std::string head_stored_thumbnail(std::uint64_t length, std::string_view origin_line) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\n{}Cache-Control: "
      "public, max-age=31536000, immutable\r\n{}\r\n",
      length, origin_line, kNoSniff);
}

// 31536000 s is 365 days, and "immutable" spares even the check on a reload, so the bytes served
// at such an address must not change.
std::string head_typed_bytes(std::string_view type, std::uint64_t length, std::string_view origin_line) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Cache-Control: public, max-age=31536000, "
      "immutable\r\n{}\r\n",
      type, length, origin_line, kNoSniff);
}

// "no-cache" lets the client store the playlist but makes it check with the server before each
// reuse.
std::string head_playlist(std::uint64_t length, std::string_view origin_line) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: {}\r\n{}Cache-Control: "
      "no-cache\r\n\r\n",
      length, origin_line);
}

std::string head_whole_object(std::string_view type, std::uint64_t size, std::string_view origin_line,
                              std::string_view cache) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Accept-Ranges: bytes\r\nCache-Control: "
      "{}\r\n{}\r\n",
      type, size, origin_line, cache, kNoSniff);
}

// `last` is inclusive, hence the + 1: first 0 and last 499 of size 1000 give a length of 500 and
// "bytes 0-499/1000". `first` must not exceed `last`, since the subtraction is unsigned.
std::string head_object_range(std::string_view type, std::uint64_t first, std::uint64_t last, std::uint64_t size,
                              std::string_view origin_line, std::string_view cache) {
  return fmt::format(
      "HTTP/1.1 206 Partial Content\r\nContent-Type: {}\r\nContent-Length: {}\r\nContent-Range: bytes {}-{}/{}\r\n"
      "{}Accept-Ranges: bytes\r\nCache-Control: {}\r\n{}\r\n",
      type, last - first + 1, first, last, size, origin_line, cache, kNoSniff);
}

std::string head_range_never_available(std::uint64_t size, std::string_view origin_line) {
  return fmt::format("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\n{}\r\n", size,
                     origin_line);
}

std::string served_content_type(std::string_view recorded) {
  constexpr std::string_view kFallback = "application/octet-stream";
  while (!recorded.empty() && (recorded.front() == ' ' || recorded.front() == '\t' || recorded.front() == '\n' ||
                               recorded.front() == '\r')) {
    recorded.remove_prefix(1);
  }
  while (!recorded.empty() && (recorded.back() == ' ' || recorded.back() == '\t' || recorded.back() == '\n' ||
                               recorded.back() == '\r')) {
    recorded.remove_suffix(1);
  }
  const auto slash = recorded.find('/');
  if (slash == std::string_view::npos) return std::string(kFallback);
  const auto type = recorded.substr(0, slash);
  const auto subtype = recorded.substr(slash + 1);
  // The comparison is case-sensitive: "text/html" and "Image/png" both become the fallback, which
  // a browser does not render as a page.
  if (type != "image" && type != "video" && type != "audio") return std::string(kFallback);
  // A token holds no ';', space or line break, so "video/mp4; codecs=avc1" falls back and the
  // value stays within its header line; "image/" fails for its empty subtype.
  if (!is_token(subtype)) return std::string(kFallback);
  return std::string(recorded);
}

}  // namespace corvetail::app
