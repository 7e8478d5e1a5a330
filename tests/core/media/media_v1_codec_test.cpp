// The whole-object media protocol: known bytes, every cap at its border, and the reader never
// taking more than one byte past a cap from the stream.
#include "core/media/media_v1_codec.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/core/media/media_codec_vectors.hpp"
#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

const MediaV1Codec kV1Codec;

// When consumed is given, it receives the number of bytes the codec took from the script, which is
// how the tests see where reading stopped.
auto v1_read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kV1Codec.read_request(s); }, script, consumed, 64);
}
auto v1_read_response(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kV1Codec.read_response(s); }, script, consumed, 4096);
}
// Builds a response as a 4-byte MIME length, the MIME text, then the data up to the end of the
// stream with no length of its own. The announced length is separate from the text, so a test can
// make the two disagree.
Bytes response(std::uint32_t mime_length, std::string_view mime, std::size_t data_bytes) {
  Bytes script;
  put_u32(script, mime_length);
  script.insert(script.end(), mime.begin(), mime.end());
  script.resize(script.size() + data_bytes, 0x5a);
  return script;
}

TEST(MediaV1Codec, KnownBytesBothWays) {
  const std::string cid = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_EQ(hex_encode(written_by([&](auto& s) { return kV1Codec.write_request(s, cid); })), media_vector("v1_request"));
  EXPECT_EQ(v1_read_request(*hex_decode(media_vector("v1_request"))).value(), cid);
  const MediaV1Response answer{"image/jpeg", {0, 1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(hex_encode(written_by([&](auto& s) { return kV1Codec.write_response(s, answer); })),
            media_vector("v1_response"));
  EXPECT_EQ(v1_read_response(*hex_decode(media_vector("v1_response"))).value(), answer);
}

TEST(MediaV1Codec, RequestCapOf256BytesStopsReadingAtTheFirstByteOver) {
  // The request has no length field; the id is whatever arrives before the stream ends, so an
  // empty stream is a valid request.
  EXPECT_EQ(v1_read_request({}).value(), "") << "a requester that closes at once asks for the empty id";
  EXPECT_EQ(v1_read_request(Bytes(256, 'a')).value().size(), 256u);
  std::size_t consumed = 0;
  expect_invalid(v1_read_request(Bytes(5000, 'a'), &consumed), "request too long");
  // The reader takes 256 bytes plus one more, which is enough to know the cap is broken, and
  // leaves the other 4,743 unread.
  EXPECT_EQ(consumed, 257u);
  // 0xc3 opens a two-byte UTF-8 character, but 0x28 is not a continuation byte.
  expect_invalid(v1_read_request(Bytes{0xc3, 0x28}), "invalid utf8");
}

TEST(MediaV1Codec, ResponseCapsAreCheckedBeforeTheirBuffers) {
  EXPECT_EQ(v1_read_response(response(256, std::string(256, 'm'), 0)).value().mime.size(), 256u);
  std::size_t consumed = 0;
  expect_invalid(v1_read_response(response(257, std::string(257, 'm'), 3), &consumed), "mime type too long");
  EXPECT_EQ(consumed, 4u) << "refused on its length, before any MIME byte";
  EXPECT_EQ(v1_read_response(response(0, "", 0)).value(), (MediaV1Response{"", {}}));
  expect_invalid(v1_read_response(response(2, "\xc3\x28", 0)), "invalid mime");

  EXPECT_EQ(v1_read_response(response(3, "a/b", kMediaV1DataMax)).value().data.size(), kMediaV1DataMax);
  expect_invalid(v1_read_response(response(3, "a/b", kMediaV1DataMax + 100), &consumed), "media response too large");
  // The data has no announced length, so its cap shows only while reading: 4 length bytes, 3 for
  // "a/b", the full cap, and the one byte that breaks it. The remaining 99 stay in the stream.
  EXPECT_EQ(consumed, 4 + 3 + kMediaV1DataMax + 1);

  // Two of the four length bytes are a stream that ended early, which is reported differently from
  // invalid content.
  expect_cut_short(v1_read_response(Bytes{0, 0}));
  expect_cut_short(v1_read_response(cut(response(5, "image", 0), 2)));
}

TEST(MediaV1Codec, WritersRefuseWhatReadersRefuse) {
  // Runs a writer against an empty stream and checks that nothing was written. The caps must be
  // tested before the first byte goes out, or the peer would be left with half a message.
  auto refused = [](auto make) {
    ScriptedStream out;
    auto future = make(out);
    auto result = drive(*future);
    EXPECT_TRUE(out.written().empty());
    return result;
  };
  expect_invalid(refused([](auto& s) { return kV1Codec.write_request(s, std::string(257, 'a')); }), "request too long");
  expect_invalid(refused([](auto& s) { return kV1Codec.write_response(s, MediaV1Response{std::string(257, 'm'), {}}); }),
                 "mime type too long");
  // The MIME type is fine here, so a writer that sent it before checking the data size would fail
  // the empty-stream check.
  expect_invalid(
      refused([](auto& s) { return kV1Codec.write_response(s, MediaV1Response{"a", Bytes(kMediaV1DataMax + 1)}); }),
      "media response too large");
}

}  // namespace
}  // namespace corvetail::core
