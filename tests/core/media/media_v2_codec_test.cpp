// The ranged media protocol: known bytes, every cap at its border before its buffer, the
// optional trailing flag of Meta, error texts cut at 1,024 bytes, and nothing read past a
// message.
#include "core/media/media_v2_codec.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/core/media/media_codec_vectors.hpp"
#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

const MediaV2Codec codec;
const std::string kV2Cid = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

auto read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return codec.read_request(s); }, script, consumed, 64);
}
auto read_response(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return codec.read_response(s); }, script, consumed, 4096);
}
// High byte first, as the protocol's lengths travel: 257 becomes 1, 1.
void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
/// A request of `type` announcing `length` id bytes, followed by `present` of them.
Bytes request(std::uint8_t type, std::uint16_t length, std::size_t present) {
  Bytes script{type};
  put_u16(script, length);
  script.resize(script.size() + present, 'c');
  return script;
}
// Type 0, an 8-byte size of 77, a 2-byte MIME length and the text. The trailing flag is left out,
// so tests can add it or not.
Bytes meta(std::uint16_t mime_length, std::string_view mime) {
  Bytes script{0};
  put_u64(script, 77);
  put_u16(script, mime_length);
  script.insert(script.end(), mime.begin(), mime.end());
  return script;
}
// Type 1, an 8-byte offset of 9, a 4-byte length and the data. Passing fewer bytes than announced
// imitates a stream cut short.
Bytes chunk(std::uint32_t length, std::size_t present) {
  Bytes script{1};
  put_u64(script, 9);
  put_u32(script, length);
  script.resize(script.size() + present, 0xab);
  return script;
}
// Type 2, a 2-byte length and the text, taken as bytes so that it need not be valid UTF-8.
Bytes error_text(std::uint16_t length, const Bytes& text) {
  Bytes script{2};
  put_u16(script, length);
  script.insert(script.end(), text.begin(), text.end());
  return script;
}

TEST(MediaV2Codec, KnownBytesBothWays) {
  struct Case {
    const char* vector;
    MediaV2Request request;
  };
  // Each case is checked in both directions against the stored bytes. A plain round trip would
  // still pass if writer and reader shared the same mistake.
  for (const Case& c : {Case{"v2_meta_request", MediaV2MetaRequest{kV2Cid}},
                        Case{"v2_chunk_request", MediaV2ChunkRequest{kV2Cid, 4194304, 65536}}}) {
    EXPECT_EQ(hex_encode(written_by([&](auto& s) { return codec.write_request(s, c.request); })), media_vector(c.vector))
        << c.vector;
    EXPECT_EQ(read_request(*hex_decode(media_vector(c.vector))).value(), c.request) << c.vector;
  }
  struct Answer {
    const char* vector;
    MediaV2Response response;
  };
  for (const Answer& c : {Answer{"v2_meta_response", MediaV2Meta{10485760, "video/mp4", true}},
                          Answer{"v2_chunk_response", MediaV2Chunk{4096, {0xde, 0xad, 0xbe, 0xef, 0x00}}},
                          Answer{"v2_error_response", MediaV2Error{"not found"}}}) {
    EXPECT_EQ(hex_encode(written_by([&](auto& s) { return codec.write_response(s, c.response); })),
              media_vector(c.vector))
        << c.vector;
    EXPECT_EQ(read_response(*hex_decode(media_vector(c.vector))).value(), c.response) << c.vector;
  }
}

TEST(MediaV2Codec, RequestIdCapIsCheckedBeforeTheIdAndTheTypeAfterIt) {
  // An id of length zero is well formed for the codec, which checks only length and encoding.
  EXPECT_EQ(read_request(request(0, 0, 0)).value(), MediaV2Request(MediaV2MetaRequest{""}));
  EXPECT_EQ(std::get<MediaV2MetaRequest>(read_request(request(0, 256, 256)).value()).cid.size(), 256u);
  std::size_t consumed = 0;
  expect_invalid(read_request(request(0, 257, 257), &consumed), "CID too long");
  // One type byte and two length bytes; none of the 257 id bytes is touched.
  EXPECT_EQ(consumed, 3u);
  expect_invalid(read_request(request(2, 4, 4), &consumed), "unknown request type");
  // Three header bytes and the four id bytes.
  EXPECT_EQ(consumed, 7u) << "the type is judged once the id is read";
  // Both the type and the length are wrong here, and the length error wins because it is tested
  // first.
  expect_invalid(read_request(request(2, 300, 300)), "CID too long");
  Bytes bad = request(0, 2, 0);
  bad.insert(bad.end(), {0xc3, 0x28});
  expect_invalid(read_request(bad), "invalid CID utf8");
  const Bytes whole_chunk = *hex_decode(media_vector("v2_chunk_request"));
  // Ends the stream at every point inside the message, so a cut within any field must give the
  // early-end error and never a shorter request that looks whole.
  for (std::size_t n = 1; n < whole_chunk.size(); ++n) expect_cut_short(read_request(cut(whole_chunk, n)));
}

TEST(MediaV2Codec, NothingIsReadPastARequest) {
  Bytes script = *hex_decode(media_vector("v2_chunk_request"));
  const std::size_t length = script.size();
  // The extra bytes stand for whatever follows on the stream; taking even one of them would raise
  // the count above the request's own length.
  script.resize(length + 10, 0xee);
  std::size_t consumed = 0;
  ASSERT_TRUE(read_request(script, &consumed));
  EXPECT_EQ(consumed, length);
}

TEST(MediaV2Codec, MetaResponseFlagIsOptional) {
  struct Case {
    const char* what;
    Bytes tail;
    bool from_lethe;
  };
  // A missing flag reads as false, not as a cut message, so an answer that ends after the MIME
  // type is accepted. Of the values tried, 1 alone means true; 2 is not an error but reads as
  // false.
  const Case cases[] = {{"ends after the MIME type", {}, false},
                        {"trailing 1", {1}, true},
                        {"trailing 2", {2}, false},
                        {"trailing 0", {0}, false}};
  for (const Case& c : cases) {
    Bytes script = meta(9, "video/mp4");
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    auto read = read_response(script);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(std::get<MediaV2Meta>(*read), (MediaV2Meta{77, "video/mp4", c.from_lethe})) << c.what;
  }
  Bytes extra = meta(1, "a");
  // The 1 is the flag and the three 7s are surplus, hence the count of three bytes fewer than the
  // script.
  extra.insert(extra.end(), {1, 7, 7, 7});
  std::size_t consumed = 0;
  ASSERT_TRUE(read_response(extra, &consumed));
  EXPECT_EQ(consumed, extra.size() - 3) << "only the one optional byte is read past the MIME type";
}

TEST(MediaV2Codec, ResponseCapsAreCheckedBeforeTheirBuffers) {
  EXPECT_EQ(std::get<MediaV2Meta>(read_response(meta(256, std::string(256, 'm'))).value()).mime.size(), 256u);
  std::size_t consumed = 0;
  expect_invalid(read_response(meta(257, std::string(257, 'm')), &consumed), "mime too long");
  // One type byte, eight of size and two of MIME length.
  EXPECT_EQ(consumed, 11u);
  expect_invalid(read_response(meta(2, "\xc3\x28")), "invalid mime");

  EXPECT_EQ(std::get<MediaV2Chunk>(read_response(chunk(kMediaV2ChunkMax, kMediaV2ChunkMax)).value()).data.size(),
            kMediaV2ChunkMax);
  // Only 100 data bytes are present, so a reader that tried the data first would report an early
  // end instead of the broken cap.
  expect_invalid(read_response(chunk(kMediaV2ChunkMax + 1, 100), &consumed), "chunk too large");
  // One type byte, eight of offset and four of length.
  EXPECT_EQ(consumed, 13u) << "refused on its length, before any data byte";
  EXPECT_TRUE(std::get<MediaV2Chunk>(read_response(chunk(0, 0)).value()).data.empty());
  // Ten bytes announced and nine present is an early end, not a chunk of nine.
  expect_cut_short(read_response(chunk(10, 9)));

  expect_invalid(read_response(Bytes{3}), "unknown response type");
  expect_cut_short(read_response(Bytes{}));
  expect_cut_short(read_response(cut(meta(4, "text"))));
}

TEST(MediaV2Codec, ErrorTextsTravelCutAt1024Bytes) {
  const std::string long_text(2000, 'e');
  // Unlike an oversized id, MIME type or chunk, a long error text is shortened by the writer and
  // not refused, so the failure still reaches the peer.
  const Bytes written = written_by([&](auto& s) { return codec.write_response(s, MediaV2Error{long_text}); });
  EXPECT_EQ(written.size(), 3u + 1024u);
  EXPECT_EQ(std::get<MediaV2Error>(read_response(written).value()).message, long_text.substr(0, 1024));

  std::size_t consumed = 0;
  // The length field says 2,000, which the project's writer would not send, so this shows the
  // reader applying the cut by itself. It stops after 3 header bytes and 1,024 of text.
  auto read = read_response(error_text(2000, Bytes(2000, 'e')), &consumed);
  EXPECT_EQ(std::get<MediaV2Error>(read.value()).message.size(), 1024u);
  EXPECT_EQ(consumed, 3u + 1024u) << "the bytes past 1,024 stay unread";

  // The text is 1,025 bytes long, so the cut keeps 0xc3 and drops 0xb1. Half a character is not
  // valid UTF-8, and the reader puts a fixed text in place of the whole message rather than
  // failing.
  std::string split = std::string(1023, 'a') + "\xc3\xb1";  // its 1,024th byte starts a character
  const Bytes cut_text = written_by([&](auto& s) { return codec.write_response(s, MediaV2Error{split}); });
  EXPECT_EQ(std::get<MediaV2Error>(read_response(cut_text).value()).message, "unknown error");
}

TEST(MediaV2Codec, WritersRefuseWhatReadersRefuse) {
  // As the writers check every cap before sending, a refused message must leave the stream empty.
  auto refused = [](auto make) {
    ScriptedStream out;
    auto future = make(out);
    auto result = drive(*future);
    EXPECT_TRUE(out.written().empty());
    return result;
  };
  expect_invalid(refused([](auto& s) { return codec.write_request(s, MediaV2MetaRequest{std::string(257, 'c')}); }),
                 "CID too long");
  // 70,000 does not fit the 16-bit length field and would wrap to 4,464, so the cap has to be
  // tested on the real size, before the length is narrowed.
  expect_invalid(
      refused([](auto& s) { return codec.write_request(s, MediaV2ChunkRequest{std::string(70000, 'c'), 0, 1}); }),
      "CID too long");
  expect_invalid(refused([](auto& s) { return codec.write_response(s, MediaV2Meta{1, std::string(257, 'm'), false}); }),
                 "mime too long");
  expect_invalid(
      refused([](auto& s) { return codec.write_response(s, MediaV2Chunk{0, Bytes(kMediaV2ChunkMax + 1)}); }),
      "chunk too large");
}

}  // namespace
}  // namespace corvetail::core
