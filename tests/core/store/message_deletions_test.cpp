#include "core/store/message_deletions.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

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
// held here, then of the known members' waiting ones (20,000 members each with a key of its
// own) the ones that came first (a later date cannot jump ahead of them). The old rule dropped
// the oldest-dated, which a planted batch dated later pushed out.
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
  const KnownSigner known = [&](ByteView signer) { return std::ranges::equal(signer, member) || signer[0] == 0xEE; };
  ok(record_message_deletions(store(), signals, known));
  EXPECT_EQ(held_count(store(), "g"), kMessageDeletionsCap);
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "held0")).size(), 1u) << "the oldest held row's";
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "genuine")).size(), 1u);
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "made-up-0")).size(), 1u) << "the first made-up one came first";
  const auto last = "made-up-" + std::to_string(kMessageDeletionsCap - 1);
  EXPECT_TRUE(ok(list_deletions_of(store(), "g", last)).empty()) << "the newest-dated made-up one gave way";
  EXPECT_EQ(ok(list_deletions_of(store(), "otro", "m0")).size(), 1u) << "another group counts apart";
}

// Anyone can make keys by the thousand: the waiting withdrawals of signers the caller does not
// know share one bound, the ones dated first staying, while a known member's and the matched
// ones keep theirs.
TEST_F(MessageDeletionsTest, UnknownSignersShareOneBound) {
  const Bytes member(38, 2);
  std::vector<DeleteMediaSignal> signals;
  for (int n = 0; n < 10; ++n) {
    ASSERT_TRUE(insert_message(store(), text_message("g", "held" + std::to_string(n), 1, 1)));
    signals.push_back(withdrawal("held" + std::to_string(n), 1, 5000 + n));
  }
  for (std::int64_t n = 0; n < kWaitingDeletionsPerSigner; ++n) {
    signals.push_back(withdrawal("member-" + std::to_string(n), 2, 3000 + n));
  }
  for (std::size_t k = 0; k < 30; ++k) {
    for (std::int64_t n = 0; n < 100; ++n) {
      signals.push_back({"made-up-" + std::to_string(k) + "-" + std::to_string(n), "g", "", made_up_signer(k),
                         n * 30 + static_cast<std::int64_t>(k), Bytes(64, 9)});
    }
  }
  const KnownSigner known = [&](ByteView signer) { return std::ranges::equal(signer, member); };
  ok(record_message_deletions(store(), signals, known));
  struct Case {
    const char* name;
    std::string message_id;
    bool kept;
  };
  const Case cases[] = {
      {"a matched one", "held9", true},
      {"a known member's newest waiting one", "member-" + std::to_string(kWaitingDeletionsPerSigner - 1), true},
      {"the first made-up one", "made-up-0-0", true},
      {"the last made-up one within the shared bound", "made-up-9-33", true},
      {"the first made-up one past it", "made-up-10-33", false},
      {"the newest made-up one", "made-up-29-99", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(list_deletions_of(store(), "g", c.message_id)).size(), c.kept ? 1u : 0u) << c.name;
  EXPECT_EQ(held_count(store(), "g"), 10 + kWaitingDeletionsPerSigner + kStrangersWaitingDeletions);
}

// A member's page plants 1,500 withdrawals under 30 made-up keys, naming no row and dated now;
// then a writer this node never met withdraws a text, and another member passes that on, dated
// after the planting. Within the unknown signers' share the source holding the most gives way:
// the planting fills only its own part, and the genuine one stays, with no other member's. Two
// sources that pass on as many share the bound evenly.
TEST_F(MessageDeletionsTest, APlantingFillsOnlyItsSourcesPartOfTheStrangersShare) {
  const Bytes planter(38, 0xA1), honest(38, 0xA2), second(38, 0xA3);
  const auto from = [&](const Bytes& source) {
    return scalar("SELECT COUNT(*) FROM message_deletions WHERE group_id = 'g' AND source = x'" + hex_encode(source) +
                  "'");
  };
  const std::int64_t now = 1'700'000'000;
  std::vector<DeleteMediaSignal> planted;
  for (std::size_t k = 0; k < 30; ++k) {
    for (int n = 0; n < 50; ++n) {
      planted.push_back({"inventado-" + std::to_string(k) + "-" + std::to_string(n), "g", "", made_up_signer(k), now,
                         Bytes(64, 9)});
    }
  }
  ok(record_message_deletions(store(), planted, {}, planter));
  EXPECT_EQ(from(planter), kStrangersWaitingDeletions);

  const auto wanda = withdrawal("texto-de-wanda", 0x57, now + 5);
  ok(record_message_deletions(store(), std::span(&wanda, 1), {}, honest));
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "texto-de-wanda")).size(), 1u) << "the genuine one stays";
  EXPECT_EQ(from(planter), kStrangersWaitingDeletions - 1) << "one of the planting gave way";

  std::vector<DeleteMediaSignal> more;
  for (int n = 0; n < 1'000; ++n) {
    more.push_back({"otro-" + std::to_string(n), "g", "", made_up_signer(100), now, Bytes(64, 9)});
  }
  ok(record_message_deletions(store(), more, {}, second));
  EXPECT_LE(std::abs(from(planter) - from(second)), 1) << "two sources passing on as many share the bound evenly";
  EXPECT_EQ(from(planter) + from(second) + from(honest), kStrangersWaitingDeletions);
  EXPECT_EQ(ok(list_deletions_of(store(), "g", "texto-de-wanda")).size(), 1u);
}

// What this node passes on is what it can stand for: a matched withdrawal (its row held here,
// open and written by the signer, or deleted here) and a known member's waiting one. Another
// signer's withdrawal of a row deleted here is not even kept: the one that took it is.
TEST_F(MessageDeletionsTest, OnlyWhatThisNodeStandsForIsPassedOn) {
  ASSERT_TRUE(insert_message(store(), text_message("g", "open", 1, 10)));
  ASSERT_TRUE(insert_message(store(), testing::sealed_message("g", "closed", 1, 10)));
  ASSERT_TRUE(insert_message(store(), text_message("g", "gone", 1, 10)));
  const auto gone = withdrawal("gone", 1, 20);
  ok(record_message_deletions(store(), std::span(&gone, 1)));
  ASSERT_TRUE(store().lock_writer()->exec(
      "INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('g', 'gone', 10, 4, 30);"
      "DELETE FROM messages WHERE id = 'gone'"));
  const Bytes member(38, 2);
  struct Case {
    const char* name;
    DeleteMediaSignal signal;
    bool kept, passed;
  };
  const Case cases[] = {
      {"the author's, of a row held open", withdrawal("open", 1, 21), true, true},
      {"another's, of a row held open", withdrawal("open", 3, 22), true, false},
      {"the author's, of a row held closed", withdrawal("closed", 1, 23), true, false},
      {"the one that took a row deleted here", gone, true, true},
      {"another's, of a row deleted here", withdrawal("gone", 3, 24), false, false},
      {"a known member's, of a row not held", withdrawal("later", 2, 25), true, true},
      {"an unknown signer's, of a row not held", withdrawal("later", 4, 26), true, false},
  };
  std::vector<DeleteMediaSignal> signals;
  for (const auto& c : cases) signals.push_back(c.signal);
  ok(record_message_deletions(store(), signals));
  int asked = 0;
  const KnownSigner known = [&](ByteView signer) {
    ++asked;
    return std::ranges::equal(signer, member);
  };
  const auto passed = ok(list_deletions_passed_on(store(), "g", 0, known));
  for (const auto& c : cases) {
    const auto held = ok(list_deletions_of(store(), "g", c.signal.message_id));
    EXPECT_EQ(std::ranges::count(held, c.signal), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(std::ranges::count(passed, c.signal), c.passed ? 1 : 0) << c.name;
  }
  EXPECT_EQ(asked, 4) << "each waiting one's signer asked once";
  EXPECT_EQ(ids_of(ok(list_deletions_passed_on(store(), "g", 21, known))), (std::vector<std::string>{"later/2"}))
      << "dated after the time, oldest first";
}

// A known member's waiting withdrawals, and a group's bytes, are bounded too: a member passing
// on made-up ids of its own, or members passing ids as long as a record allows, fill no disk.
// What gives way says so.
TEST_F(MessageDeletionsTest, OneSignersWaitingOnesAndAGroupsBytesAreBounded) {
  const KnownSigner everyone = [](ByteView) { return true; };
  std::vector<DeleteMediaSignal> one_signer;
  for (std::int64_t n = 0; n <= kWaitingDeletionsPerSigner; ++n) {
    one_signer.push_back(withdrawal("m" + std::to_string(n), 3, n));
  }
  p2p::testing::LogCapture log;
  ok(record_message_deletions(store(), one_signer, everyone));
  EXPECT_EQ(held_count(store(), "g"), kWaitingDeletionsPerSigner);
  EXPECT_TRUE(ok(list_deletions_of(store(), "g", "m" + std::to_string(kWaitingDeletionsPerSigner))).empty())
      << "its newest-dated gave way";
  EXPECT_EQ(log.lines_with("1 retirada(s) de mensajes de g se olvidan para dejar sitio (1 esperaban su fila)").size(),
            1u);

  std::vector<DeleteMediaSignal> long_ones;
  const std::string filler(kSignalIdCap - 8, 'x');
  for (std::size_t n = 0; n < 13'000; ++n) {
    long_ones.push_back({filler + std::to_string(10'000'000 + n), "largo", std::string(kSignalIdCap, 'c'),
                         made_up_signer(n), 1, Bytes(kSignalSignatureCap, 9)});
  }
  ok(record_message_deletions(store(), long_ones, everyone));
  const auto bytes = scalar(
      "SELECT SUM(length(message_id) + length(media_cid) + length(sender) + length(signature)) FROM message_deletions "
      "WHERE group_id = 'largo'");
  EXPECT_LE(bytes, kMessageDeletionsBytes);
  EXPECT_GT(bytes, kMessageDeletionsBytes - 400);
}

}  // namespace
}  // namespace corvetail::core
