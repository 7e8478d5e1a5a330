#include "core/history/page_saver.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/crypto/group_row_seal.hpp"
#include "core/history/page_people.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/message_withdrawal.hpp"

#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_read.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/messaging/private_chat_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

using testing::nth_peer;
using testing::ok;

ChatMessage plain_row(std::string group, int n) {
  ChatMessage m;
  m.group_id = std::move(group);
  m.id = "m" + std::to_string(n);
  m.sender_peer_id = nth_peer(2).to_bytes();
  m.sender_name = "autora";
  m.timestamp = 1'600'000'000 + n;  // before signed rows were required
  m.text = "hola " + std::to_string(n);
  return m;
}

HistorySyncResponse page_of(const std::vector<ChatMessage>& rows) {
  HistorySyncResponse response;
  for (const auto& row : rows) append_frame(response.messages, encode_chat_message(row));
  response.total = rows.size();
  return response;
}

class PageSaverTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_group("g", "Grupo");
  }
  void add_group(std::string id, std::string name) {
    Group group;
    group.id = std::move(id);
    group.name = std::move(name);
    ASSERT_TRUE(upsert_group(store(), group));
  }
  PageSaveReport save(std::string_view asked, const std::vector<ChatMessage>& rows,
                      const HistorySyncResponse* response = nullptr) {
    return ok(save_history_page(store(), asked, response ? *response : page_of(rows), PageSource{},
                                std::nullopt));
  }
};

// A stranger's page is not taken at its word about who the group's people are, but the signed
// leaves it passes on are each their leaver's own: they come in from anyone, for a group held
// here, of a member held here (a reader who proved the key to this node, with no row of its own),
// and an empty page (a group its responder left) carries them as well as any.
TEST_F(PageSaverTest, SignedLeavesComeInFromAnyResponderForAGroupHeldHere) {
  const auto reader = p2p::Keypair::generate_ed25519();
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 1));
  const KeyProof proof[] = {{p2p::PeerId::from_public_key(reader.public_key()).to_base58(), store_now_seconds() - 600}};
  ASSERT_TRUE(record_group_key_proofs(store(), "g", proof, 1));
  const auto leave = signed_member_leave(reader, "g", store_now_seconds() - 60);
  HistorySyncResponse response;
  response.people = encode_page_people(PagePeople{{{"12D3KooWNadie", 1}}, 0, {}, {encode_delete_group_signal(leave)}});
  EXPECT_TRUE(save("nada", {}, &response).leaves.empty()) << "a group not held here";
  const auto report = save("g", {}, &response);
  EXPECT_EQ(report.leaves, std::vector{leave});
  EXPECT_FALSE(report.people_changed) << "the stranger's members stay its own";
  EXPECT_TRUE(group_members(store(), "g").value().empty());
  EXPECT_TRUE(save("g", {}, &response).leaves.empty()) << "taken once";
}

TEST_F(PageSaverTest, RowsOfTheAskedGroupAreStoredAndOthersCounted) {
  const auto report = save("g", {plain_row("g", 1), plain_row("otro", 2), plain_row("g", 3)});
  EXPECT_EQ(report.group_id, "g");
  EXPECT_EQ(report.rows.size(), 3u);
  EXPECT_EQ(report.saved, 2u);
  EXPECT_EQ(report.other_group, 1u);
  EXPECT_EQ(report.local_count, 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = 'otro'"), 0);
  EXPECT_EQ(report.inserted, 2u);
  EXPECT_EQ(save("g", {plain_row("g", 1), plain_row("g", 3)}).inserted, 0u) << "rows held already are nothing new";
}

// A message caught up from a page must open its media later just as one received live.
TEST_F(PageSaverTest, StoredRowsLeaveTheirMediaKeys) {
  auto photo = plain_row("g", 1);
  photo.media_type = "image/jpeg";
  photo.media_enc = 1;
  photo.media_cid = std::string(64, 'a');
  photo.media_key = std::string(64, '1');
  photo.thumb_cid = std::string(64, 'b');
  photo.thumb_key = std::string(64, '2');
  EXPECT_EQ(save("g", {photo}).saved, 1u);
  EXPECT_EQ(ok(get_media_key(store(), photo.media_cid)), (MediaKeyRow{photo.media_key, "", 1}));
  EXPECT_EQ(ok(get_media_key(store(), photo.thumb_cid)), (MediaKeyRow{photo.thumb_key, "", 1}));
}

// A member who missed the author's deletion still serves the row: the author's node keeps it
// deleted, and keeps no key for its media.
TEST_F(PageSaverTest, ARowDeletedHereStaysDeleted) {
  auto photo = plain_row("g", 1);
  photo.media_type = "image/jpeg";
  photo.media_enc = 1;
  photo.media_cid = std::string(64, 'a');
  photo.media_key = std::string(64, '1');
  ASSERT_TRUE(mark_message_absent(store(), "g", photo.id, 1'700'000'000));
  const auto report = save("g", {photo, plain_row("g", 2)});
  EXPECT_EQ(report.saved, 1u);
  EXPECT_EQ(report.local_count, 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = 'm1'"), 0);
  EXPECT_FALSE(ok(get_media_key(store(), photo.media_cid)).has_value());
}

TEST_F(PageSaverTest, UnmatchedAnswerTakesTheGroupOfItsFirstRow) {
  EXPECT_EQ(save("", {plain_row("g", 1)}).group_id, "g");
  const auto empty = save("", {});
  EXPECT_EQ(empty.group_id, "");
  EXPECT_EQ(empty.saved, 0u);
}

// Once a group has a key everything in it travels sealed: a plain row offered by a peer is
// someone's forgery and never enters.
TEST_F(PageSaverTest, RowsTheChecksRefuseAreSkippedAndCounted) {
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 1));
  const auto report = save("g", {plain_row("g", 1), plain_row("g", 2)});
  EXPECT_EQ(report.saved, 0u);
  EXPECT_EQ(report.forever, 2u);
  EXPECT_EQ(report.refused_ids, (std::set<std::string>{"m1", "m2"}));
  EXPECT_EQ(count_rows("messages"), 0);
}

TEST_F(PageSaverTest, StoreErrorLeavesTheWholePageUnsaved) {
  exec("CREATE TRIGGER refuse_m3 BEFORE INSERT ON messages WHEN NEW.id = 'm3' BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto failed = save_history_page(store(), "g", page_of({plain_row("g", 1), plain_row("g", 2), plain_row("g", 3)}),
                                  PageSource{}, std::nullopt);
  EXPECT_FALSE(failed);
  EXPECT_EQ(count_rows("messages"), 0) << "rows before the failing one were rolled back with it";
}

TEST_F(PageSaverTest, DamagedFramesEndTheRowListWithoutFailingThePage) {
  auto response = page_of({plain_row("g", 1)});
  response.messages.insert(response.messages.end(), {0, 0, 0, 9, 1, 2});  // a frame cut short
  const auto report = save("g", {}, &response);
  EXPECT_EQ(report.saved, 1u);
}

TEST_F(PageSaverTest, PlaceholderNameTakesThePageName) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {{"grupo_3fa9", "Real"}, {"group_77", "Real"}, {"grupo", "grupo"}, {"Grupo_3fa9", "Grupo_3fa9"}};
  for (const auto& c : cases) {
    add_group("p", c.stored);
    auto response = page_of({});
    response.name = "Real";
    const auto report = save("p", {}, &response);
    auto group = ok(get_group(store(), "p"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, c.expected) << c.stored;
    EXPECT_EQ(report.renamed, std::string(c.stored) != c.expected) << c.stored;
  }
}

// A private chat's row is named by the people of the chat, never by a peer's page; when the
// store cannot tell, the page renames nothing.
TEST_F(PageSaverTest, APlaceholderNameStaysWhenTheStoreCannotTellAChat) {
  add_group("p", "grupo_3fa9");
  exec("DROP TABLE direct_chats");
  auto response = page_of({});
  response.name = "Real";
  const auto report = save("p", {}, &response);
  EXPECT_FALSE(report.renamed);
  EXPECT_EQ(ok(get_group(store(), "p"))->name, "grupo_3fa9");
}

// A page's signatures are checked on other threads before its rows are admitted in order; the
// outcome is the in-place one whatever the pool does with the jobs: runs them at once, never
// (a pool that stopped) or only after the page was saved (they find nothing left to do).
TEST_F(PageSaverTest, SignaturesCheckedAheadRefuseTheForgedRowAndKeepTheRest) {
  enum class Pool { InPlace, Threads, Never, Late };
  const p2p::Keypair author = p2p::Keypair::generate_ed25519();
  GroupKeyBytes key{};
  key.fill(0x5a);
  constexpr int kRows = 80;
  for (const Pool pool : {Pool::InPlace, Pool::Threads, Pool::Never, Pool::Late}) {
    const std::string group = "s" + std::to_string(static_cast<int>(pool));
    add_group(group, "Firmado");
    ASSERT_TRUE(upsert_group_key(store(), group, hex_encode(key), 1));
    std::vector<ChatMessage> rows;
    for (int n = 0; n < kRows; ++n) {
      auto row = plain_row(group, n);
      row.sender_peer_id = p2p::PeerId::from_public_key(author.public_key()).to_bytes();
      rows.push_back(ok(seal_group_row(row, key, author, false)));
    }
    rows[7].seal.back() ^= 0x01;  // the outer seal's signature no longer holds
    std::vector<std::thread> threads;
    std::vector<std::function<void()>> held;
    PageCheckSpread spread;
    if (pool == Pool::Threads) spread.spawn = [&](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    if (pool == Pool::Never) spread.spawn = [](std::function<void()>) {};
    if (pool == Pool::Late) spread.spawn = [&](std::function<void()> job) { held.push_back(std::move(job)); };
    const auto report =
        ok(save_history_page(store(), group, page_of(rows), PageSource{}, std::nullopt, spread));
    for (auto& thread : threads) thread.join();
    for (auto& job : held) job();
    SCOPED_TRACE(group);
    EXPECT_EQ(report.saved, kRows - 1u);
    EXPECT_EQ(report.forever, 1u);
    EXPECT_EQ(report.refused_ids, std::set<std::string>{"m7"});
    EXPECT_EQ(report.local_count, kRows - 1u);
    EXPECT_FALSE(ok(get_message(store(), group, "m7")));
    auto opened = ok(get_message(store(), group, "m8"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->text, "hola 8");
  }
}

TEST(PageSaverRules, ReasonsThatMayPassAreNotForever) {
  for (std::uint8_t code = 0; code < 16; ++code) {
    const bool transient = code == 0 || code == 1 || code == 7 || code == 13;
    EXPECT_EQ(refusal_is_forever(code), !transient) << int(code);
  }
}

}  // namespace
}  // namespace corvetail::core

namespace corvetail::core {
namespace {

class PrivateChatPageTest : public testing::PrivateChatTest {};

// A private chat's history takes the same admission as its live rows: the peer's rows open and
// enter under the peer's pseudonym, a third party's stay out for good.
TEST_F(PrivateChatPageTest, RowsOfAPrivateChatAreAdmittedAsTheyAreLive) {
  store().set_own_peer_id(testing::peer_id_of(ana));
  const ChatMessage betos = sealed_by(beto, "m-1", "hola desde el historial");
  const ChatMessage carlas = sealed_by(carla, "m-2");
  const ChatMessage own = sealed_by(ana, "m-3", "mío");
  // Carla's row comes after Beto's has taught the chat his pseudonym.
  auto report = ok(save_history_page(store(), testing::kPrivateChatId, page_of({betos, carlas, own}),
                                     PageSource{}, std::nullopt));
  EXPECT_EQ(report.saved, 2u);
  EXPECT_EQ(report.forever, 1u);
  EXPECT_EQ(report.refused_ids, std::set<std::string>{"m-2"});
  auto stored = ok(get_message(store(), testing::kPrivateChatId, "m-1"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, "hola desde el historial");
  EXPECT_EQ(stored->sender_peer_id, testing::pseudonym_of(beto));
  EXPECT_EQ(ok(get_message(store(), testing::kPrivateChatId, "m-3"))->sender_peer_id, testing::peer_id_of(ana));
}

}  // namespace
}  // namespace corvetail::core
