#include "core/store/message_deletions.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::text_message;

DeleteMediaSignal withdrawal(std::string message_id, std::uint8_t signer, std::int64_t timestamp,
                             std::string group_id = "g") {
  return DeleteMediaSignal{std::move(message_id), std::move(group_id), "", Bytes(38, signer), timestamp,
                           Bytes(64, signer)};
}

std::vector<std::string> ids_of(const std::vector<DeleteMediaSignal>& signals) {
  std::vector<std::string> ids;
  for (const auto& signal : signals) ids.push_back(signal.message_id + "/" + std::to_string(signal.sender_peer_id[0]));
  return ids;
}

class MessageDeletionsTest : public testing::StoreTest {};

// A signer who is not the author must not keep the author's own withdrawal out: each signer has
// its own; the same signer's second one changes nothing.
TEST_F(MessageDeletionsTest, OneWithdrawalPerSignerAndMessage) {
  const std::vector<DeleteMediaSignal> first = {withdrawal("m1", 1, 10), withdrawal("m1", 2, 20)};
  EXPECT_EQ(ok(record_message_deletions(store(), first)), 2u);
  auto again = withdrawal("m1", 1, 30);
  EXPECT_EQ(ok(record_message_deletions(store(), std::span(&again, 1))), 0u);
  const auto held = ok(list_deletions_of(store(), "g", "m1"));
  ASSERT_EQ(held.size(), 2u);
  for (const auto& signal : held) EXPECT_EQ(signal, first[signal.sender_peer_id[0] - 1]) << "the first one stays whole";
}

TEST_F(MessageDeletionsTest, ListedSinceATimeOldestFirstAndForHeldRows) {
  const std::vector<DeleteMediaSignal> signals = {withdrawal("m3", 1, 30), withdrawal("m1", 1, 10),
                                                  withdrawal("m2", 1, 20), withdrawal("m9", 1, 40, "otro")};
  ok(record_message_deletions(store(), signals));
  EXPECT_EQ(ids_of(ok(list_message_deletions(store(), "g", 0))), (std::vector<std::string>{"m1/1", "m2/1", "m3/1"}));
  EXPECT_EQ(ids_of(ok(list_message_deletions(store(), "g", 20))), (std::vector<std::string>{"m3/1"}))
      << "one dated at the time itself is left out";
  ASSERT_TRUE(insert_message(store(), text_message("g", "m2", 5, 1)));
  EXPECT_EQ(ids_of(ok(list_deletions_of_held_rows(store(), "g"))), (std::vector<std::string>{"m2/1"}));
  ok(forget_message_deletion(store(), signals[2]));
  EXPECT_TRUE(ok(list_deletions_of_held_rows(store(), "g")).empty());
}

// The signer of made-up withdrawal number `n`: a key of its own for each.
Bytes made_up_signer(std::size_t n) {
  Bytes signer(38, 0xEE);
  for (std::size_t i = 0; i < 8; ++i) signer[30 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return signer;
}

std::int64_t held_count(SqliteStore& store, std::string_view group) {
  return static_cast<std::int64_t>(ok(list_message_deletions(store, group, 0)).size());
}

// Past the group's bound, what may still withdraw a row stays: the withdrawals whose rows are
// held here, then a known member's waiting one, and of made-up signers' the ones that came first
// (a later date cannot jump ahead of them). The old rule dropped the oldest-dated, which a
// planted batch dated later pushed out.
TEST_F(MessageDeletionsTest, PastTheCapWhatMayStillWithdrawStays) {
  const Bytes member(38, 2);
  std::vector<DeleteMediaSignal> signals;
  for (int n = 0; n < 100; ++n) {
    ASSERT_TRUE(insert_message(store(), text_message("g", "held" + std::to_string(n), 1, 1)));
    signals.push_back(withdrawal("held" + std::to_string(n), 1, n));
  }
  signals.push_back(withdrawal("genuine", 2, 50));
  for (std::size_t n = 0; n < static_cast<std::size_t>(kMessageDeletionsCap); ++n) {
    signals.push_back({"made-up-" + std::to_string(n), "g", "", made_up_signer(n), static_cast<std::int64_t>(100 + n),
                       Bytes(64, 9)});
  }
  signals.push_back(withdrawal("m0", 1, 0, "otro"));
  const KnownSigner known = [&](ByteView signer) { return std::ranges::equal(signer, member); };
  ok(record_message_deletions(store(), signals, known));
  EXPECT_EQ(held_count(store(), "g"), kMessageDeletionsCap);
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "held0")).size(), 1u) << "the oldest held row's";
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "genuine")).size(), 1u);
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "made-up-0")).size(), 1u) << "the first made-up one came first";
  const auto last = "made-up-" + std::to_string(kMessageDeletionsCap - 1);
  EXPECT_TRUE(ok(list_deletions_of(store(), "g", last)).empty()) << "the newest-dated made-up one gave way";
  EXPECT_EQ(ok(list_deletions_of(store(), "otro", "m0")).size(), 1u) << "another group counts apart";
}

// One signer's waiting withdrawals, and a group's bytes, are bounded too: a member passing on
// made-up ids of its own, or ids as long as a record allows, fills no disk.
TEST_F(MessageDeletionsTest, OneSignersWaitingOnesAndAGroupsBytesAreBounded) {
  std::vector<DeleteMediaSignal> one_signer;
  for (std::int64_t n = 0; n <= kWaitingDeletionsPerSigner; ++n) {
    one_signer.push_back(withdrawal("m" + std::to_string(n), 3, n));
  }
  ok(record_message_deletions(store(), one_signer));
  EXPECT_EQ(held_count(store(), "g"), kWaitingDeletionsPerSigner);
  EXPECT_TRUE(ok(list_deletions_of(store(), "g", "m" + std::to_string(kWaitingDeletionsPerSigner))).empty())
      << "its newest-dated gave way";

  std::vector<DeleteMediaSignal> long_ones;
  const std::string filler(kSignalIdCap - 8, 'x');
  for (std::size_t n = 0; n < 13'000; ++n) {
    long_ones.push_back({filler + std::to_string(10'000'000 + n), "largo", std::string(kSignalIdCap, 'c'),
                         made_up_signer(n), 1, Bytes(kSignalSignatureCap, 9)});
  }
  ok(record_message_deletions(store(), long_ones));
  const auto bytes = scalar(
      "SELECT SUM(length(message_id) + length(media_cid) + length(sender) + length(signature)) FROM message_deletions "
      "WHERE group_id = 'largo'");
  EXPECT_LE(bytes, kMessageDeletionsBytes);
  EXPECT_GT(bytes, kMessageDeletionsBytes - 400);
}

}  // namespace
}  // namespace corvetail::core
