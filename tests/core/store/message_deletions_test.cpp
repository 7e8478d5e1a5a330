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

TEST_F(MessageDeletionsTest, AGroupKeepsItsNewestUpToTheCap) {
  std::vector<DeleteMediaSignal> signals;
  for (std::int64_t n = 0; n <= kMessageDeletionsCap; ++n) signals.push_back(withdrawal("m" + std::to_string(n), 1, n));
  signals.push_back(withdrawal("m0", 1, 0, "otro"));
  EXPECT_EQ(ok(record_message_deletions(store(), signals)), static_cast<std::size_t>(kMessageDeletionsCap) + 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_deletions WHERE group_id = 'g'"), kMessageDeletionsCap);
  EXPECT_TRUE(ok(list_deletions_of(store(), "g", "m0")).empty()) << "the oldest gave way";
  EXPECT_EQ(ok(list_deletions_of(store(), "otro", "m0")).size(), 1u) << "another group counts apart";
}

}  // namespace
}  // namespace corvetail::core
