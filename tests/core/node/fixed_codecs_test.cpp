// The three small codecs of fixed layout: replica query, pin request and directory sync.
#include <gtest/gtest.h>

#include "core/node/dir_sync_codec.hpp"
#include "core/node/pin_request_codec.hpp"
#include "core/node/repl_query_codec.hpp"
#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

template <class Codec>
auto read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return Codec{}.read_request(s); }, script, consumed);
}

// Same as read_request for the answering side; the codecs hold no state, so a temporary one serves
// each call.
template <class Codec>
auto fixed_read_response(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return Codec{}.read_response(s); }, script, consumed, 64 * 1024 + 3);
}

// A field is a four-byte length and then that many bytes, so text_field(3) is 7 bytes long. The
// fill character lets a test put a byte that is not text into a field of valid length.
Bytes text_field(std::size_t length, char fill = 'x') {
  Bytes out;
  put_field(out, std::string(length, fill));
  return out;
}

TEST(ReplQueryCodec, GroupIdCapAndEmptyId) {
  EXPECT_EQ(read_request<ReplQueryCodec>(text_field(0)).value().group_id, "");
  EXPECT_EQ(read_request<ReplQueryCodec>(text_field(256)).value().group_id.size(), 256u);
  // The length alone decides the refusal: of the 261 bytes in the script just the 4 of the prefix
  // are consumed, and no body of a refused size is read.
  std::size_t consumed = 0;
  expect_invalid(read_request<ReplQueryCodec>(text_field(257), &consumed), "group_id too long");
  EXPECT_EQ(consumed, 4u);
  // 0x80 is a UTF-8 continuation byte with no lead byte before it, so the length passes and the
  // text check fails.
  expect_invalid(read_request<ReplQueryCodec>(text_field(1, '\x80')), "invalid utf8");
  expect_cut_short(read_request<ReplQueryCodec>(cut(text_field(3))));
}

TEST(ReplQueryCodec, ResponseIsEighteenBytesAndFlagsTakeAnyNonZeroByte) {
  // One flag byte, two eight-byte numbers and another flag byte: 1 + 8 + 8 + 1 = 18. The flags 7
  // and 255 both read as true.
  Bytes script{7};
  put_u64(script, 5);
  put_u64(script, 9);
  script.push_back(255);
  script.push_back(1);  // past the message, never read
  std::size_t consumed = 0;
  auto response = fixed_read_response<ReplQueryCodec>(script, &consumed);
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, (ReplQueryResponse{true, 5, 9, true}));
  EXPECT_EQ(consumed, 18u);
  // The script has 19 bytes with the extra one, so cutting 2 leaves 17, one short of a message.
  // Cutting 1 would leave a whole one.
  expect_cut_short(fixed_read_response<ReplQueryCodec>(cut(script, 2)));
}

TEST(PinRequestCodec, CidCapAndCutShortHealth) {
  auto at_cap = text_field(512);
  put_u32(at_cap, 3);
  EXPECT_EQ(read_request<PinRequestCodec>(at_cap).value(), (PinRequest{std::string(512, 'x'), 3}));

  auto over = text_field(513);
  std::size_t consumed = 0;
  expect_invalid(read_request<PinRequestCodec>(over, &consumed), "cid too long");
  EXPECT_EQ(consumed, 4u);

  // Four bytes of length, two of text and three of the four that the number after the cid needs.
  auto short_health = text_field(2);
  short_health.insert(short_health.end(), {0, 0, 1});
  expect_cut_short(read_request<PinRequestCodec>(short_health));
}

TEST(PinRequestCodec, StatusBytesAreTakenAsTheyAre) {
  struct Case {
    std::uint8_t byte;
    std::string_view name;
  };
  // The codec hands on a byte it has no name for, such as 7, instead of failing the read;
  // pin_status_name turns it into "Unknown".
  for (auto c : {Case{0, "Accepted"}, Case{1, "AlreadyStored"}, Case{2, "Rejected"}, Case{3, "Queued"},
                 Case{7, "Unknown"}, Case{255, "Unknown"}}) {
    auto status = fixed_read_response<PinRequestCodec>(Bytes{c.byte});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.byte);
    EXPECT_EQ(pin_status_name(*status), c.name);
  }
  expect_cut_short(fixed_read_response<PinRequestCodec>(Bytes{}));
}

TEST(DirSyncCodec, RequestIsEightBytes) {
  Bytes script;
  put_u64(script, 77);
  EXPECT_EQ(read_request<DirSyncCodec>(script).value().number, 77u);
  expect_cut_short(read_request<DirSyncCodec>(cut(script)));
}

TEST(DirSyncCodec, ResponseCap) {
  EXPECT_TRUE(fixed_read_response<DirSyncCodec>(text_field(0)).value().directory.empty());
  EXPECT_EQ(fixed_read_response<DirSyncCodec>(text_field(kDirSyncResponseCap)).value().directory.size(),
            kDirSyncResponseCap);
  // As with the other capped fields, one byte over the cap is refused once the prefix is read.
  std::size_t consumed = 0;
  expect_invalid(fixed_read_response<DirSyncCodec>(text_field(kDirSyncResponseCap + 1), &consumed),
                 "dir-sync response too large");
  EXPECT_EQ(consumed, 4u);
  expect_cut_short(fixed_read_response<DirSyncCodec>(cut(text_field(10))));
}

}  // namespace
}  // namespace corvetail::core
