#include "core/history/page_saver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <thread>

#include "core/crypto/group_row_seal.hpp"
#include "core/history/page_people.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/message_withdrawal.hpp"

#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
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

// Beto left the keyed group at `kLeftAt` and this node took his signed leave: he counts no more.
// A page that brings a sign of his own later than the leave counts him again at once (the saver
// says the count is to be taken again): a row he wrote after it, from anyone, or a proof of the
// key his phone made well after it, from one of this account's devices. Nothing else does: a row
// of his from before it arriving late, a row naming him that someone else signed, another
// member's row, his phone's proof within the skew a live leave is allowed, a proof of a peer
// nobody ties to him.
class LeaverPages : public PageSaverTest {
 protected:
  static constexpr std::int64_t kKeyVersion = 1;
  static Bytes id_of(const p2p::Keypair& key) { return p2p::PeerId::from_public_key(key.public_key()).to_bytes(); }
  static std::string base58_of(const p2p::Keypair& key) {
    return p2p::PeerId::from_public_key(key.public_key()).to_base58();
  }
  /// A group of its own for each case, where Beto was seen, then left.
  void leaves(const std::string& group) {
    add_group(group, "Trabajo");
    key.fill(0x5a);
    ASSERT_TRUE(upsert_group_key(store(), group, hex_encode(key), kKeyVersion));
    ASSERT_TRUE(record_group_members(store(), group, {{base58_of(beto), false}}, kLeftAt - 600));
    const auto leave = signed_member_leave(beto, group, kLeftAt);
    ASSERT_TRUE(keep_member_leaves(store(), std::span(&leave, 1), kLeftAt));
    ASSERT_TRUE(record_group_members_left(store(), group, {base58_of(beto)}, kLeftAt));
  }
  /// A row sealed by `signer`, that names `writer` as its writer.
  ChatMessage row(const std::string& group, const p2p::Keypair& writer, const p2p::Keypair& signer, std::int64_t at) {
    ChatMessage m = plain_row(group, static_cast<int>(at - kLeftAt + 1000));
    m.sender_peer_id = id_of(signer);
    m.timestamp = at;
    auto sealed = ok(seal_group_row(m, key, signer, false));
    sealed.sender_peer_id = id_of(writer);
    return sealed;
  }
  HistorySyncResponse provers(std::vector<KeyProof> proofs) {
    HistorySyncResponse response;
    response.people = encode_page_people(PagePeople{{}, kKeyVersion, std::move(proofs)});
    return response;
  }
  bool counts_beto(const std::string& group) {
    const auto members = ok(group_members(store(), group));
    return std::ranges::find(members, base58_of(beto)) != members.end();
  }

  const std::int64_t kLeftAt = store_now_seconds() - 3600;
  const p2p::Keypair beto = p2p::Keypair::generate_ed25519();
  const p2p::Keypair phone = p2p::Keypair::generate_ed25519();
  const p2p::Keypair mallory = p2p::Keypair::generate_ed25519();
  GroupKeyBytes key{};
};

TEST_F(LeaverPages, ALeaverCountsAgainOnceAPageBringsALaterSignOfItsOwn) {
  PeerTies betos_phone;
  betos_phone.devices_of = [this](const std::string& account) {
    return account == base58_of(beto) ? std::vector{base58_of(phone)} : std::vector<std::string>{};
  };
  betos_phone.account_of = [this](const std::string& peer) {
    return peer == base58_of(phone) ? std::optional(base58_of(beto)) : std::nullopt;
  };
  const PageSource stranger{InsertOrigin::OtherPeer, testing::nth_peer(7).to_bytes(), {}, betos_phone};
  const PageSource own_device{InsertOrigin::OwnAccount, testing::nth_peer(8).to_bytes(), {}, betos_phone};
  struct Case {
    const char* what;
    std::function<HistorySyncResponse(const std::string& group)> page;
    const PageSource& source;
    bool back;
  };
  const auto rows = [this](auto... made) {
    return [this, made...](const std::string& group) { return page_of({made(group)...}); };
  };
  const auto his = [this](std::int64_t at) {
    return [this, at](const std::string& g) { return row(g, beto, beto, at); };
  };
  const Case cases[] = {
      {"his row written after it", rows(his(kLeftAt + 20)), stranger, true},
      {"his row written before it, come late", rows(his(kLeftAt - 5)), stranger, false},
      {"a row naming him that another signed",
       rows([this](const std::string& g) { return row(g, beto, mallory, kLeftAt + 20); }), stranger, false},
      {"another member's row after it",
       rows([this](const std::string& g) { return row(g, mallory, mallory, kLeftAt + 20); }), stranger, false},
      {"his phone's proof well after it",
       [&](const std::string&) { return provers({{base58_of(phone), kLeftAt + kLeaveClockSkew + 1}}); }, own_device,
       true},
      {"his phone's proof within the skew",
       [&](const std::string&) { return provers({{base58_of(phone), kLeftAt + 30}}); }, own_device, false},
      {"a proof of a peer tied to nobody",
       [&](const std::string&) { return provers({{base58_of(mallory), kLeftAt + kLeaveClockSkew + 1}}); }, own_device,
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string group = "leaver-" + std::to_string(n++);
    leaves(group);
    ASSERT_FALSE(counts_beto(group));
    const auto report = ok(save_history_page(store(), group, c.page(group), c.source, std::nullopt));
    EXPECT_EQ(report.people_changed, c.back || &c.source == &own_device) << "an own device's proofs count anyway";
    EXPECT_EQ(counts_beto(group), c.back);
    EXPECT_EQ(ok(list_member_leaves(store(), group)).empty(), c.back) << "his leave goes no further once outlived";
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
