/*
 * Table tests for the steps a media request goes through: finding the end of the head, splitting
 * the request line, matching the access key, routing the rest of the path and reading the byte
 * range. Further tests cover the response heads, the check on playlist contents and the limits per
 * disk kind. Input that cannot be used gives an empty result or a fallback value, and each table
 * mixes accepted input with near misses that differ in one detail.
 */
#include "app/media_server/media_request.hpp"

#include <gtest/gtest.h>

#include "app/media_server/disk_cap.hpp"
#include "app/media_server/hls_playlist_check.hpp"
#include "app/media_server/media_heads.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

TEST(MediaRequest, RangeHeaderTable) {
  struct Case {
    std::string request;
    std::optional<ByteRange> expected;
  };
  // The header name matches in any case, but the unit must be lowercase "bytes". One range with an
  // explicit start is accepted; suffix forms, lists, inner spaces and reversed bounds are not.
  // Bounds may reach 18446744073709551615, the largest 64-bit value, and one more is refused
  // rather than wrapped. An unusable Range header does not end the search: with 20-10 followed by
  // 3-4, the second is taken.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nRange: bytes=10-20\r\n\r\n", ByteRange{10, 20}},
      {"GET / HTTP/1.1\r\nRange: bytes=10-\r\n\r\n", ByteRange{10, std::nullopt}},
      {"GET / HTTP/1.1\r\nRANGE:   bytes=+7-9  \r\n\r\n", ByteRange{7, 9}},
      {"GET / HTTP/1.1\r\nRange: Bytes=10-20\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=-20\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=1-2,4-5\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=1 -2\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=1-2-3\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=18446744073709551616-\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=0-99999999999999999999\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=-99999999999999999999\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=18446744073709551615-\r\n\r\n", ByteRange{UINT64_MAX, std::nullopt}},
      {"GET / HTTP/1.1\r\nRange: bytes=0-18446744073709551615\r\n\r\n", ByteRange{0, UINT64_MAX}},
      {"GET / HTTP/1.1\r\nRange: bytes=20-10\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=7-7\r\n\r\n", ByteRange{7, 7}},
      {"GET / HTTP/1.1\r\nRange: bytes=0-1, 5-6\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=0-1,\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=-\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nRange: bytes=20-10\r\nRange: bytes=3-4\r\n\r\n", ByteRange{3, 4}},
      {"GET / HTTP/1.1\r\nRange: items=1-2\r\nrange: bytes=3-4\r\n\r\n", ByteRange{3, 4}},
      {"GET / HTTP/1.1\r\nX-Range: bytes=1-2\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range_header(c.request), c.expected) << c.request;
}

TEST(MediaRequest, RangeLogText) {
  EXPECT_EQ(range_log_text(std::nullopt), "None");
  EXPECT_EQ(range_log_text(ByteRange{5, 9}), "Some((5, Some(9)))");
  EXPECT_EQ(range_log_text(ByteRange{5, std::nullopt}), "Some((5, None))");
}

TEST(MediaRequest, AccessKeyTable) {
  const std::string key(kKey);
  std::string last_wrong = "/" + key + "/media/ab";
  // The path begins with a slash, so index key.size() holds the key's last character. Changing its
  // 'f' to 'e' shows that the comparison runs to the very end.
  last_wrong[key.size()] = 'e';
  struct Case {
    std::string path;
    std::optional<std::string> routed;
  };
  // The key must be followed by a slash, which stays as the start of the routed path. A key that
  // is one character short, one too long or lacks its leading slash does not match.
  const Case cases[] = {
      {"/" + key + "/media/ab", "/media/ab"},
      {"/" + key + "/", "/"},
      {"/" + key, std::nullopt},
      {last_wrong, std::nullopt},
      {"/" + key.substr(1) + "/media/ab", std::nullopt},
      {"/" + key + "0/media/ab", std::nullopt},
      {key + "//media/ab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_access_key(c.path, key), c.routed) << c.path;
  // An empty key matches nothing, even though this path has an empty part where the key would be.
  EXPECT_EQ(check_access_key("//media", ""), std::nullopt);
}

TEST(MediaRequest, RequestLineDropsTheQuery) {
  // Runs of spaces count as one separator, and the path is cut at the question mark with its
  // letter case kept.
  const auto line = parse_request_line("GET  /k/media/AB?x=1   HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(line.method, "GET");
  EXPECT_EQ(line.path, "/k/media/AB");
  EXPECT_EQ(parse_request_line("GET\r\n").path, "");
  EXPECT_EQ(parse_request_line("").method, "");
}

TEST(MediaRequest, HeadEndsAtItsBlankLine) {
  EXPECT_FALSE(media_head_complete("GET / HTTP/1.1\r\nHost: a\r\n"));
  EXPECT_TRUE(media_head_complete("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(media_head_complete("GET / HTTP/1.1\n\n"));
  // The last line feed is still to come, so a head that arrives in pieces is not taken as finished
  // too early.
  EXPECT_FALSE(media_head_complete("GET / HTTP/1.1\r\n\r"));
}

TEST(MediaRequest, RouteTable) {
  struct Case {
    std::string routed;
    MediaRouteKind kind;
    std::string argument;
  };
  // Media and thumbnail arguments must be non-empty hex in either case, or the kind is BadCid with
  // no argument. HLS and debug arguments pass through unchecked: "xyz" is kept and an empty one is
  // allowed. A prefix without its closing slash is NotFound.
  const Case cases[] = {
      {"/media/ABCdef09", MediaRouteKind::Media, "ABCdef09"},
      {"/thumb/ab", MediaRouteKind::Thumb, "ab"},
      {"/thumb_hq/ab", MediaRouteKind::ThumbHq, "ab"},
      {"/hls/v/playlist.m3u8", MediaRouteKind::Hls, "v/playlist.m3u8"},
      {"/debug/fetch/", MediaRouteKind::DebugFetch, ""},
      {"/debug/fetch/xyz", MediaRouteKind::DebugFetch, "xyz"},
      {"/media/", MediaRouteKind::BadCid, ""},
      {"/media/abg", MediaRouteKind::BadCid, ""},
      {"/thumb_hq/", MediaRouteKind::BadCid, ""},
      {"/media", MediaRouteKind::NotFound, ""},
      {"/abc", MediaRouteKind::NotFound, ""},
      {"/other/ab", MediaRouteKind::NotFound, ""},
  };
  for (const auto& c : cases) {
    const auto route = route_media_path(c.routed);
    EXPECT_EQ(route.kind, c.kind) << c.routed;
    EXPECT_EQ(route.argument, c.argument) << c.routed;
  }
}

TEST(MediaHeads, ServedContentTypeTable) {
  // Outer whitespace is trimmed, then only a bare image, video or audio type passes; parameters,
  // an empty subtype or anything else falls back to octet-stream. The value goes into the response
  // head, where an inner line break would start another header.
  const std::pair<std::string, std::string> cases[] = {
      {"image/jpeg", "image/jpeg"},
      {" video/mp4\n", "video/mp4"},
      {"audio/ogg", "audio/ogg"},
      {"text/html", "application/octet-stream"},
      {"text/html\r\nX: y", "application/octet-stream"},
      {"image/svg+xml", "image/svg+xml"},
      {"image/jpeg\r\nX: y", "application/octet-stream"},
      {"video/mp4; codecs=avc1", "application/octet-stream"},
      {"image/", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [recorded, served] : cases) EXPECT_EQ(served_content_type(recorded), served) << recorded;
}

TEST(MediaHeads, RangeHeadCountsTheBytes) {
  // Both ends are inclusive, so 990 to 999 makes 999 - 990 + 1 = 10 bytes.
  EXPECT_EQ(head_object_range("video/mp4", 990, 999, 1000, origin_line("http://o"), kImmutable),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 10\r\nContent-Range: bytes "
            "990-999/1000\r\nAccess-Control-Allow-Origin: http://o\r\nAccept-Ranges: bytes\r\nCache-Control: public, "
            "max-age=31536000, immutable\r\nX-Content-Type-Options: nosniff\r\n\r\n");
}

TEST(HlsPlaylistCheck, OnlyPieceNamesPass) {
  const std::string init = "init_" + std::string(64, 'a') + ".mp4";
  const std::string seg = "seg_" + std::string(64, 'b') + ".m4s";
  const std::string good = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MAP:URI=\"" + init + "\"\r\n#EXTINF:4.0,\n" + seg +
                           "\n#EXT-X-ENDLIST\n";
  EXPECT_TRUE(playlist_names_only_pieces(good));
  // Each entry breaks one rule: an absolute URL, a path going up a folder, a key URI, 63
  // characters where 64 are needed, a letter that is not hex, and a map URI without quotes.
  const std::string bad[] = {
      "#EXTM3U\n#EXTINF:4.0,\nhttp://evil.example/seg.m4s\n",
      "#EXTM3U\n#EXT-X-MAP:URI=\"../init_" + std::string(64, 'a') + ".mp4\"\n",
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://evil.example/k\"\n",
      "#EXTM3U\n#EXTINF:4.0,\nseg_" + std::string(63, 'b') + ".m4s\n",
      "#EXTM3U\n#EXTINF:4.0,\nseg_" + std::string(64, 'g') + ".m4s\n",
      "#EXTM3U\n#EXT-X-MAP:URI=" + init + "\n",
  };
  for (const auto& playlist : bad) EXPECT_FALSE(playlist_names_only_pieces(playlist)) << playlist;
}

TEST(DiskCap, SettingTable) {
  // The accepted range is 1 to 128. A leading plus and leading zeros are allowed, but a leading
  // space is not trimmed, and a number too large for 32 bits gives no value instead of wrapping
  // into range.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"3", 3},       {"+7", 7}, {"128", 128}, {"1", 1},         {"0", std::nullopt}, {"129", std::nullopt},
      {"-4", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"0003", 3}, {"99999999999", std::nullopt}, {" 3", std::nullopt},
  };
  for (const auto& [text, cap] : cases) EXPECT_EQ(parse_cap_setting(text), cap) << text;
}

TEST(DiskCap, KindsAndDefaults) {
  EXPECT_EQ(default_disk_cap(DiskKind::Fixed), 16u);
  EXPECT_EQ(default_disk_cap(DiskKind::Removable), 4u);
  EXPECT_EQ(default_disk_cap(DiskKind::Remote), 2u);
  EXPECT_EQ(default_disk_cap(DiskKind::Unknown), 8u);
  // /proc is neither a network nor a block-device file system.
  EXPECT_EQ(disk_kind_of("/proc/self"), DiskKind::Unknown);
}

}  // namespace
}  // namespace corvetail::app
