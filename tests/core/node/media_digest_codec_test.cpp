/*
 * Feeds hand-built byte scripts to the media digest codec's request and response readers and
 * checks either the decoded entries or the error text. The script builder takes the announced
 * count and the number of entries present separately, so a test can announce more than it
 * supplies. The optional consumed pointer reports how far a read got before it failed.
 */
#include "core/node/media_digest_codec.hpp"

#include <gtest/gtest.h>

#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

const MediaDigestCodec kDigestCodec;

auto digest_read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kDigestCodec.read_request(s); }, script, consumed);
}
auto digest_read_response(const Bytes& script) {
  return read_with([](auto& s) { return kDigestCodec.read_response(s); }, script);
}

/// `count` announced, `entries` present, each with a group id of `id_length` bytes.
Bytes digest(std::uint32_t count, std::uint32_t entries, std::size_t id_length = 2) {
  Bytes script;
  put_u32(script, count);
  for (std::uint32_t i = 0; i < entries; ++i) {
    put_field(script, std::string(id_length, 'g'));
    put_u64(script, i);
  }
  return script;
}

TEST(MediaDigestCodec, CountCapsNameTheirMessage) {
  EXPECT_TRUE(digest_read_request(digest(0, 0)).value().empty());
  EXPECT_EQ(digest_read_request(digest(256, 256)).value().size(), 256u);
  // Entry values run from 0, so the last of 256 carries 255.
  EXPECT_EQ(digest_read_response(digest(256, 256)).value().back(), (DigestCount{"gg", 255}));
  std::size_t consumed = 0;
  // The script is refused after its four count bytes, which shows that the cap is checked before
  // any entry is read.
  expect_invalid(digest_read_request(digest(257, 1), &consumed), "too many digest entries");
  EXPECT_EQ(consumed, 4u);
  expect_invalid(digest_read_response(digest(257, 1)), "too many digest counts");
}

TEST(MediaDigestCodec, GroupIdMustHoldOneTo256Bytes) {
  EXPECT_EQ(digest_read_request(digest(1, 1, 256)).value().front().group_id.size(), 256u);
  for (std::size_t length : {0u, 257u}) {
    expect_invalid(digest_read_request(digest(1, 1, length)), "group_id length out of range");
    expect_invalid(digest_read_response(digest(1, 1, length)), "group_id length out of range");
  }
  Bytes bad;
  put_u32(bad, 1);
  // An overlong UTF-8 sequence. Its two bytes pass the length check, so the text check is what
  // fails.
  put_field(bad, "\xc0\xaf");
  put_u64(bad, 1);
  expect_invalid(digest_read_request(bad), "invalid utf8");
}

TEST(MediaDigestCodec, FirstFailingElementFailsTheMessage) {
  auto script = digest(3, 3);
  // n counts the bytes taken off: at n equal to the size nothing is left, and starting at 1 leaves
  // out the whole script, which would decode.
  for (std::size_t n = 1; n <= script.size(); ++n) expect_cut_short(digest_read_request(cut(script, n)));
  // A good first entry does not survive a bad second one.
  auto second_bad = digest(2, 1);
  put_field(second_bad, "");
  expect_invalid(digest_read_request(second_bad), "group_id length out of range");
}

}  // namespace
}  // namespace corvetail::core
