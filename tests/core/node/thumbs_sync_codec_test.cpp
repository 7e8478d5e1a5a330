/*
 * Tests the limits and failure behaviour of the codec that reads thumbnail requests and responses.
 * The helpers write scripts byte by byte in wire form, and read_with runs the codec over them,
 * reporting on demand how many bytes it consumed. That count shows that a limit is enforced before
 * the data it guards is read.
 */
#include "core/node/thumbs_sync_codec.hpp"

#include <gtest/gtest.h>

#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

const ThumbsSyncCodec kThumbsCodec;

p2p::IoResult<ThumbsSyncRequest> thumbs_read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kThumbsCodec.read_request(s); }, script, consumed);
}

p2p::IoResult<ThumbsSyncResponse> thumbs_read_response(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kThumbsCodec.read_response(s); }, script, consumed, 64 * 1024 + 3);
}

// Wire form: the group id as a field with a four-byte length, the count, then one such field per
// cid.
Bytes request_with(std::uint32_t count, std::size_t cid_length) {
  Bytes script;
  put_field(script, "g");
  put_u32(script, count);
  for (std::uint32_t i = 0; i < count; ++i) put_field(script, std::string(cid_length, 'c'));
  return script;
}

/// A response of `count` items announced, each with a one-byte cid and `data_length` bytes.
Bytes response_with(std::uint32_t count, std::uint32_t items, std::uint32_t data_length) {
  // The announced count is separate from the items written, so a script can promise more than it
  // holds.
  Bytes script;
  put_u32(script, count);
  for (std::uint32_t i = 0; i < items; ++i) {
    put_field(script, "c");
    put_u32(script, data_length);
    script.insert(script.end(), data_length, 0x5a);
  }
  return script;
}

TEST(ThumbsSyncCodec, RequestCaps) {
  // Both the number of cids and their length sit exactly at the limit, which must still be
  // accepted.
  auto full = thumbs_read_request(request_with(500, 128));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cids.size(), 500u);

  std::size_t consumed = 0;
  expect_invalid(thumbs_read_request(request_with(501, 1), &consumed), "too many thumb cids");
  // The bytes read are the group's length, its single letter and the count.
  EXPECT_EQ(consumed, 4 + 1 + 4u);  // no id was read
  expect_invalid(thumbs_read_request(request_with(1, 129)), "thumb cid too long");

  Bytes long_group;
  put_field(long_group, std::string(257, 'g'));
  expect_invalid(thumbs_read_request(long_group), "group_id too long");

  Bytes bad_cid = request_with(0, 0);
  // Bytes 0 to 3 hold the group's length, byte 4 the "g" and bytes 5 to 8 the count, most
  // significant byte first. Setting byte 8 turns the count from 0 into 1, so the field added next
  // is read as a cid.
  bad_cid[8] = 1;
  put_field(bad_cid, "\xff");
  expect_invalid(thumbs_read_request(bad_cid), "invalid utf8");
}

TEST(ThumbsSyncCodec, RequestCutShortAnywhereFails) {
  auto script = request_with(2, 5);
  // Here n is the number of bytes missing from the end, from one up to the whole script, so each
  // possible break is tried.
  for (std::size_t n = 1; n <= script.size(); ++n) expect_cut_short(thumbs_read_request(cut(script, n)));
}

TEST(ThumbsSyncCodec, ResponseCaps) {
  EXPECT_TRUE(thumbs_read_response(response_with(0, 0, 0)).value().empty());
  // No items follow, so this error can only come from the count; reading on would report a stream
  // cut short instead.
  expect_invalid(thumbs_read_response(response_with(4097, 0, 0)), "too many thumb items");
  // 4,096 passes the count; the stream then ends inside the first item.
  expect_cut_short(thumbs_read_response(response_with(4096, 0, 0)));

  auto at_cap = thumbs_read_response(response_with(1, 1, kThumbDataCap));
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->front().data.size(), kThumbDataCap);
  // One byte over the cap is refused, although the script does contain all the data.
  expect_invalid(thumbs_read_response(response_with(1, 1, kThumbDataCap + 1)), "thumb too large");

  Bytes bad_cid;
  put_u32(bad_cid, 1);
  put_field(bad_cid, std::string(129, 'c'));
  expect_invalid(thumbs_read_response(bad_cid), "thumb cid too long");
}

TEST(ThumbsSyncCodec, ResponseSizeCountsEveryByteAndStopsBeforeTheThumbnail) {
  // Eight items of 1,048,567 bytes with one-byte cids: 4 + 8 * (8 + 1 + 1,048,567) = 8,388,612,
  // 4 over. Shortening the last item by 4 lands exactly on the cap.
  constexpr std::uint32_t kData = 1'048'567;
  // Seven full items come from the helper and the shorter eighth is written by hand. The total is
  // 4 + 7 * 1,048,576 + 1,048,572 = 8,388,608 bytes.
  auto exact = response_with(8, 7, kData);
  put_field(exact, "c");
  put_u32(exact, kData - 4);
  exact.insert(exact.end(), kData - 4, 0x5a);
  auto accepted = thumbs_read_response(exact);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->size(), 8u);

  auto over = response_with(8, 8, kData);
  std::size_t consumed = 0;
  expect_invalid(thumbs_read_response(over, &consumed), "thumbs response too large");
  // The announced length of the last item is enough to see that the total would pass the cap, so
  // reading stops after 7,340,045 bytes.
  EXPECT_EQ(consumed, over.size() - kData);  // the last thumbnail is never read
}

TEST(ThumbsSyncCodec, ResponseCutShortAnywhereFails) {
  // The script is 4 + 2 * (4 + 1 + 4 + 3) = 28 bytes long, so the loop breaks it at 28 places,
  // inside lengths as well as inside data.
  auto script = response_with(2, 2, 3);
  for (std::size_t n = 1; n <= script.size(); ++n) expect_cut_short(thumbs_read_response(cut(script, n)));
}

}  // namespace
}  // namespace corvetail::core
