/*
 * Checks how the text of an HTTP/1.1 request head becomes a method, path, query values and
 * headers, and how the length of its body follows from them. parse_request_head comes first and
 * yields nothing for a malformed head; announced_body_length then works on the parsed request and
 * can still yield nothing. Percent decoding and the Accept-Encoding choice are tested on bare
 * strings, without a request.
 */
#include "app/shell/http/http_request.hpp"

#include <gtest/gtest.h>

#include "app/shell/browser/asset_response.hpp"

namespace corvetail::app {
namespace {

TEST(HttpRequest, HeadIsParsedStrictly) {
  // The head is passed without its closing blank line. The mixed-case header is looked up in lower
  // case below, and the spaces around its value are trimmed, so "  k " reads as "k".
  auto request = parse_request_head("POST /ipc/get_peers?x=1&token=ab HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Corvetail-Token:  k \r\n"
                                    "Content-Length: 2");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path(), "/ipc/get_peers");
  EXPECT_EQ(request->query_value("token"), std::optional<std::string_view>("ab"));
  EXPECT_EQ(request->query_value("none"), std::nullopt);
  EXPECT_EQ(request->header("x-corvetail-token"), std::optional<std::string_view>("k"));
  EXPECT_EQ(announced_body_length(*request), std::optional<std::size_t>(2));

  for (const char* bad : {"GET / HTTP/2", "GET index.html HTTP/1.1", "GET  HTTP/1.1", "GET /\x01 HTTP/1.1",
                          "GET / HTTP/1.1\r\nno colon", "GET / HTTP/1.1\r\nBad Name: x", "GET / HTTP/1.1\r\nA: b\x01"}) {
    EXPECT_FALSE(parse_request_head(bad)) << bad;
  }
}

TEST(HttpRequest, BodiesNeedAnHonestLength) {
  // Dereferences the parse result unchecked, so each head used here must parse; the empty answers
  // below come from announced_body_length itself.
  auto length_of = [](const char* head) { return announced_body_length(*parse_request_head(head)); };
  EXPECT_EQ(length_of("POST / HTTP/1.1"), std::optional<std::size_t>(0));
  EXPECT_EQ(length_of("POST / HTTP/1.1\r\nContent-Length: 99999999999"), std::optional<std::size_t>(99999999999));
  // Well-formed digits, but 23 of them overflow a 64-bit size_t, while the 11 digits above fit.
  EXPECT_EQ(length_of("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999"), std::nullopt);
  EXPECT_EQ(length_of("POST / HTTP/1.1\r\nTransfer-Encoding: chunked"), std::nullopt);
}

// Two readers that disagree on where a body ends let a second request ride inside the first one's
// body: every head whose framing could be read two ways is refused (the servers answer 400).
TEST(HttpRequest, AmbiguousBodyFramingIsRefused) {
  // Repeated lengths are refused even when they agree, and names are matched whatever their case.
  for (const char* bad : {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7",
                          "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5",
                          "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5",
                          "POST / HTTP/1.1\r\nContent-Length: 5, 5", "POST / HTTP/1.1\r\nContent-Length: 5,7",
                          "POST / HTTP/1.1\r\nContent-Length: 12x", "POST / HTTP/1.1\r\nContent-Length: +5",
                          "POST / HTTP/1.1\r\nContent-Length: -1", "POST / HTTP/1.1\r\nContent-Length: ",
                          "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked",
                          "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5"}) {
    EXPECT_FALSE(parse_request_head(bad)) << bad;
  }
  // Leading zeros leave a single decimal reading, so 0005 is 5.
  auto one = parse_request_head("POST / HTTP/1.1\r\nContent-Length: 0005");
  ASSERT_TRUE(one);
  EXPECT_EQ(announced_body_length(*one), std::optional<std::size_t>(5));
}

TEST(HttpRequest, PercentEscapesDecodeOrFail) {
  EXPECT_EQ(percent_decoded("plugin%3Aopener%3aopen_url"), std::optional<std::string>("plugin:opener:open_url"));
  // An escape needs two hex digits, and one bad escape fails the whole string.
  EXPECT_EQ(percent_decoded("bad%4"), std::nullopt);
  EXPECT_EQ(percent_decoded("bad%zz"), std::nullopt);
}

TEST(AcceptEncoding, BrotliOnlyWhenListedWithoutZeroWeight) {
  EXPECT_TRUE(accepts_brotli("gzip, deflate, br"));
  EXPECT_TRUE(accepts_brotli("br;q=0.5"));
  EXPECT_FALSE(accepts_brotli("gzip, br;q=0"));
  EXPECT_FALSE(accepts_brotli("brotli, gzip"));
  EXPECT_FALSE(accepts_brotli(""));
}

}  // namespace
}  // namespace corvetail::app
