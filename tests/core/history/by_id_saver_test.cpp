#include "core/history/by_id_saver.hpp"

#include <gtest/gtest.h>

#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_keys.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;

constexpr std::int64_t kT = 1'600'000'000;

ChatMessage row(std::string group, std::string id, std::int64_t time) {
  ChatMessage m;
  m.group_id = std::move(group);
  m.id = std::move(id);
  m.sender_peer_id = nth_peer(2).to_bytes();
  m.sender_name = "autora";
  m.timestamp = time;
  m.text = "hola";
  return m;
}

Bytes rows_of(const std::vector<ChatMessage>& rows) {
  Bytes blob;
  for (const auto& r : rows) append_frame(blob, encode_chat_message(r));
  return blob;
}

class ByIdSaverTest : public testing::StoreTest {
 protected:
  ByIdAnswer answer(std::vector<AskedItem> asked, std::vector<ChatMessage> rows) {
    return ByIdAnswer{"g", std::move(asked), rows_of(rows), {}, nth_peer(1), false, InsertOrigin::OwnAccount};
  }
  std::vector<std::uint8_t> outcomes(const ByIdAnswer& a) {
    auto report = save_rows_by_id(store(), a);
    EXPECT_TRUE(report) << report.error();
    std::vector<std::uint8_t> out;
    if (report) {
      for (const auto& item : report->items) out.push_back(item.outcome);
      unrequested = report->unrequested;
    }
    return out;
  }
  std::uint64_t unrequested = 0;
};

TEST_F(ByIdSaverTest, EveryAskedItemGetsItsOutcomeInTheOrderAsked) {
  ASSERT_TRUE(insert_message(store(), row("g", "kept", kT + 50)));
  auto a = answer({{"a", kT}, {"", kT}, {"neg", -1}, {"b", kT + 1}, {"gone", kT + 2}, {"kept", kT + 10}, {"a", kT}},
                  {row("g", "a", kT), row("g", "a", kT), row("g", "b", kT + 9), row("otro", "x", kT),
                   row("g", "kept", kT + 10)});
  a.not_served = {{"gone", kT + 2}};
  using namespace recon_outcome;
  EXPECT_EQ(outcomes(a), (std::vector<std::uint8_t>{saved, not_arrived, not_arrived, not_arrived, not_served, newer_here, saved}));
  EXPECT_EQ(unrequested, 3u) << "the second copy of a, b at another time, the other group's row";
  EXPECT_EQ(count_rows("messages"), 2);
}

TEST_F(ByIdSaverTest, RowsTheAdmissionRefusesAreDiscardedWithTheirReason) {
  // Once the group has a key, a plain row enters only from the own account.
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 1));
  auto plain = answer({{"a", kT}}, {row("g", "a", kT)});
  plain.relation = InsertOrigin::OtherPeer;
  auto report = save_rows_by_id(store(), plain);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->items.size(), 1u);
  EXPECT_EQ(report->items[0].outcome, recon_outcome::discarded);
  EXPECT_EQ(report->items[0].permanent_discard, 1u);
  EXPECT_EQ(count_rows("messages"), 0);
}

TEST_F(ByIdSaverTest, BrokenAnswerStoresNothing) {
  auto a = answer({{"a", kT}}, {row("g", "a", kT), row("g", "b", kT)});
  auto report = save_rows_by_id(store(), a);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().find("más filas que elementos pedidos"), std::string::npos) << report.error();
  EXPECT_EQ(count_rows("messages"), 0);
  auto empty = answer({{"a", kT}}, {});
  EXPECT_EQ(outcomes(empty), (std::vector<std::uint8_t>{recon_outcome::not_arrived}));
}

}  // namespace
}  // namespace corvetail::core
