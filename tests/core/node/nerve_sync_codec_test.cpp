/*
 * Checks the nerve sync codec against scripts laid out by hand: a flag byte, a 64-bit number,
 * three length-prefixed fields, then message bytes that have no length and run to the end of the
 * stream. The tests cover splitting the media ids, the cap on each part, and input that stops
 * early.
 */
#include "core/node/nerve_sync_codec.hpp"

#include <gtest/gtest.h>

#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

const NerveSyncCodec kNerveCodec;

auto nerve_read_response(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kNerveCodec.read_response(s); }, script, consumed, 64 * 1024 + 3);
}

// Writes everything that precedes the messages, so a caller can append message bytes directly.
Bytes nerve_head(std::string_view name, std::string_view cids) {
  Bytes script{1};
  put_u64(script, 9);
  put_field(script, name);
  put_field(script, "d");
  put_field(script, cids);
  return script;
}

TEST(NerveSyncCodec, MediaCidsSplitAtNewlinesDroppingEmptyPieces) {
  struct Case {
    std::string_view joined;
    std::vector<std::string> cids;
  };
  // The newline alone separates ids, so "\na\r\nb" loses its empty first piece but keeps the
  // carriage return in "a\r".
  for (const auto& c : {Case{"", {}}, Case{"a\n\nb\n", {"a", "b"}}, Case{"\na\r\nb", {"a\r", "b"}},
                        Case{"only", {"only"}}}) {
    auto response = nerve_read_response(nerve_head("n", c.joined));
    ASSERT_TRUE(response) << c.joined;
    EXPECT_EQ(response->media_cids, c.cids) << c.joined;
    EXPECT_TRUE(response->messages.empty());
  }
  // A single id is written without any newline.
  const NerveSyncResponse single{true, 9, "n", "d", {"x"}, {}};
  // The equality also shows that empty messages add no bytes, not even a length.
  auto one = written_by([&](auto& s) { return kNerveCodec.write_response(s, single); });
  EXPECT_EQ(one, nerve_head("n", "x"));
}

TEST(NerveSyncCodec, MessagesRunToTheEndOfTheStreamUpToTheirCap) {
  auto at_cap = nerve_head("n", "c");
  at_cap.insert(at_cap.end(), kNerveMessagesCap, 0x42);
  auto accepted = nerve_read_response(at_cap);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->messages.size(), kNerveMessagesCap);

  at_cap.push_back(0x42);
  expect_invalid(nerve_read_response(at_cap), "nerve sync response too large");
}

TEST(NerveSyncCodec, ResponseCapsAndCutsOfTheLengthPrefixedFields) {
  Bytes long_name{0};
  put_u64(long_name, 0);
  // No name bytes follow the length, so the cap must be applied before the name is read. The 13
  // bytes consumed are 1 for the flag, 8 for the number and 4 for the length.
  put_u32(long_name, 1025);
  std::size_t consumed = 0;
  expect_invalid(nerve_read_response(long_name, &consumed), "name too long");
  EXPECT_EQ(consumed, long_name.size());

  Bytes long_description{0};
  put_u64(long_description, 0);
  put_field(long_description, "n");
  put_u32(long_description, 4097);
  expect_invalid(nerve_read_response(long_description), "description too long");

  auto big_cids = nerve_head("n", "");
  // Takes off the four-byte length of the empty field so that an oversized one can stand in its
  // place.
  big_cids.resize(big_cids.size() - 4);
  put_u32(big_cids, kNerveMediaCidsCap + 1);
  expect_invalid(nerve_read_response(big_cids), "media cids too large");

  expect_invalid(nerve_read_response(nerve_head("n", "\xfe")), "invalid utf8");

  // With no message bytes in the script, every cut falls in a part whose size is known. A cut
  // inside the messages could not be noticed, since they end wherever the stream does.
  auto script = nerve_head("name", "c1\nc2");
  for (std::size_t n = 1; n <= script.size(); ++n) expect_cut_short(nerve_read_response(cut(script, n)));
}

TEST(NerveSyncCodec, RequestHasTheHistorySyncLayout) {
  Bytes script;
  put_field(script, std::string(257, 'g'));
  expect_invalid(read_with([](auto& s) { return kNerveCodec.read_request(s); }, script), "group_id too long");
}

}  // namespace
}  // namespace corvetail::core
