#pragma once
// The exact response heads of the local media server. Each answer is a status line and header
// lines, each ended by "\r\n", then an empty line; no Connection or Date header. `origin_line`
// is a whole "Access-Control-Allow-Origin: …\r\n" line, which every answer but 400 and 500
// carries. Answers with a body of a peer's type also say "X-Content-Type-Options: nosniff".
#include <cstdint>
#include <string>
#include <string_view>

namespace corvetail::app {

inline constexpr std::string_view kHeadNoKey = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::string_view kHeadNotGet = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::string_view kHeadBadCid = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::string_view kHeadCannotOpen = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
inline constexpr std::string_view kNoCache = "no-cache";

/// "Access-Control-Allow-Origin: {origin}\r\n".
std::string origin_line(std::string_view origin);

std::string head_not_found(std::string_view origin_line);
std::string head_debug_fetch(std::string_view origin_line);
/// A stored thumbnail (image/jpeg).
std::string head_stored_thumbnail(std::uint64_t length, std::string_view origin_line);
/// A made thumbnail, an HLS init segment or segment.
std::string head_typed_bytes(std::string_view type, std::uint64_t length, std::string_view origin_line);
std::string head_playlist(std::uint64_t length, std::string_view origin_line);
std::string head_whole_object(std::string_view type, std::uint64_t size, std::string_view origin_line,
                              std::string_view cache);
/// bytes first-last/size; the cache value is "no-cache" for a range cut to what has arrived.
std::string head_object_range(std::string_view type, std::uint64_t first, std::uint64_t last, std::uint64_t size,
                              std::string_view origin_line, std::string_view cache);
/// 416, without Content-Length.
std::string head_range_never_available(std::uint64_t size, std::string_view origin_line);

/// The type an object is served with: its recorded type when that is one token of an image/,
/// video/ or audio/ type (the recorded text may come from a peer), else
/// "application/octet-stream". Surrounding white space is dropped.
std::string served_content_type(std::string_view recorded);

}  // namespace corvetail::app
