#pragma once
// Reading a request of the local media server: where its head ends, the request line, the
// access key, the Range header and the route. Everything here reads text a local page (or any
// local program) sent: nothing is trusted, every function accepts any bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::app {

/// The head is read until its blank line, up to this many bytes.
inline constexpr std::size_t kMediaHeadMax = 8192;

/// A parsed Range header: bytes from `start` to `end` inclusive, or to the end when `end` is
/// absent.
struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  bool operator==(const ByteRange&) const = default;
};

/// Whether the bytes read so far hold a whole head (a line feed, an optional carriage return
/// and another line feed).
bool media_head_complete(std::string_view received);

struct RequestLine {
  std::string method;
  /// The target up to its first '?'.
  std::string path;
};

/// The first line split on white space: method and target, the query dropped.
RequestLine parse_request_line(std::string_view request);

/// The first line of the request that is a usable "range: bytes=S-[E]" header (name in any
/// case); none when no line is. Suffix ranges, lists, a last byte before the first, numbers past
/// 64 bits and other units are no range.
std::optional<ByteRange> parse_range_header(std::string_view request);

/// The routed path (from the '/' after the key on), or none unless the path is "/", the key
/// and "/". The key is compared over its whole length.
std::optional<std::string> check_access_key(std::string_view path, std::string_view key);

/// Every character a hex digit of either case (an empty text is true).
bool is_hex_text(std::string_view text);

/// "None" or "Some((S, E))" with E "Some(N)" or "None", as the request log writes a range.
std::string range_log_text(const std::optional<ByteRange>& range);

enum class MediaRouteKind { NotFound, BadCid, Media, Thumb, ThumbHq, Hls, DebugFetch };

struct MediaRoute {
  MediaRouteKind kind = MediaRouteKind::NotFound;
  /// The CID of the object routes, the rest after "/hls/", or the text after "/debug/fetch/".
  std::string argument;
};

/// The route of a path after the key.
MediaRoute route_media_path(std::string_view routed);

}  // namespace corvetail::app
