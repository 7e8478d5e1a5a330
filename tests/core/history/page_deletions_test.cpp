// The authors' withdrawals a history page carries, through the page's save: a withdrawal takes
// the row only from its author, whether it comes before the row, with it or after it, and one
// that waits for its row waits only from a member, whatever others pass on.
#include "core/history/page_deletions.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_row_seal.hpp"
#include "core/history/history_page.hpp"
#include "core/identity/group_id.hpp"
#include "core/history/page_saver.hpp"
#include "core/messaging/pending_open.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer_id_of;

const p2p::Keypair kAna = testing::keypair_from_seed(1);
const p2p::Keypair kBeto = testing::keypair_from_seed(2);
const p2p::Keypair kMario = testing::keypair_from_seed(3);  // a member whose pages this node reads
const std::string kPhoto(64, 'a');
const std::string kThumb(64, 'b');
// Made by Beto, so that the id proves him its creator.
constexpr std::int64_t kCreatedNs = 1'700'000'000'123'456'789;
const std::string kGroup = group_id_at("Club", p2p::PeerId::from_public_key(kBeto.public_key()), kCreatedNs);

GroupKeyBytes group_key() {
  GroupKeyBytes key{};
  key.fill(0x5a);
  return key;
}

// Ana's photo as it travels: sealed under the group key.
ChatMessage photo(const std::string& id) {
  ChatMessage m;
  m.group_id = kGroup;
  m.id = id;
  m.sender_peer_id = peer_id_of(kAna);
  m.sender_name = "Ana";
  m.timestamp = 1'700'000'000;
  m.media_cid = kPhoto;
  m.media_type = "image/jpeg";
  m.thumb_cid = kThumb;
  return ok(seal_group_row(m, group_key(), kAna, false));
}

DeleteMediaSignal withdrawal(const std::string& id, const p2p::Keypair& signer, std::string media = kPhoto,
                             std::string group = kGroup) {
  DeleteMediaSignal signal{id, std::move(group), std::move(media), {}, 1'700'000'100, {}};
  sign_delete_media(signal, signer);
  return signal;
}

HistorySyncResponse page(const std::vector<ChatMessage>& rows, const std::vector<DeleteMediaSignal>& deletions) {
  HistorySyncResponse response;
  for (const auto& row : rows) append_frame(response.messages, encode_chat_message(row));
  for (const auto& signal : deletions) append_frame(response.deletions, encode_delete_media_signal(signal));
  return response;
}

class PageDeletionsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Group group;
    group.id = kGroup;
    group.name = "Club";
    ASSERT_TRUE(upsert_group(store(), group));
  }
  void hold_key() { ASSERT_TRUE(upsert_group_key(store(), kGroup, hex_encode(group_key()), 1)); }
  /// A page from a peer this node knows nothing of.
  PageSaveReport save(const std::vector<ChatMessage>& rows, const std::vector<DeleteMediaSignal>& deletions,
                      const PageSource& source = PageSource{}) {
    return ok(save_history_page(store(), kGroup, page(rows, deletions), source, std::nullopt));
  }
  /// Mario, whom the node's book holds as a member of the group.
  static PageSource member_source() {
    return PageSource{InsertOrigin::OtherPeer, peer_id_of(kMario),
                      [](std::string_view, ByteView person) { return std::ranges::equal(person, peer_id_of(kMario)); }};
  }
  PageSaveReport save_from_member(const std::vector<ChatMessage>& rows,
                                  const std::vector<DeleteMediaSignal>& deletions) {
    return save(rows, deletions, member_source());
  }
  bool held(const std::string& id) { return ok(get_message(store(), kGroup, id)).has_value(); }
  bool deleted_here(const std::string& id) { return ok(find_deleted_ids(store(), kGroup, {id})).contains(id); }
};

TEST_F(PageDeletionsTest, AWithdrawalTakesTheRowOnlyFromItsAuthor) {
  hold_key();
  auto broken = withdrawal("m-broken", kAna);
  broken.signature.back() ^= 1;
  struct Case {
    const char* name;
    DeleteMediaSignal signal;
    bool withdrawn;
  };
  const Case cases[] = {
      {"the author's, naming the photo", withdrawal("m-own", kAna), true},
      {"the author's, naming no media", withdrawal("m-bare", kAna, ""), true},
      {"the author's, naming other media", withdrawal("m-other-media", kAna, std::string(64, 'c')), false},
      {"another member's", withdrawal("m-beto", kBeto), false},
      {"a broken signature", broken, false},
      {"another group's", withdrawal("m-group", kAna, kPhoto, "otro"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& id = c.signal.message_id;
    ASSERT_EQ(save({photo(id)}, {}).saved, 1u);
    const auto report = save({}, {c.signal});
    EXPECT_EQ(held(id), !c.withdrawn);
    EXPECT_EQ(deleted_here(id), c.withdrawn);
    EXPECT_EQ(report.deletions.rejected, c.withdrawn ? 0u : 1u);
    if (c.withdrawn) {
      ASSERT_EQ(report.deletions.applied.size(), 1u);
      EXPECT_EQ(report.deletions.applied[0].signal, c.signal);
      const std::vector<std::string> pieces =
          c.signal.media_cid.empty() ? std::vector<std::string>{} : std::vector<std::string>{kPhoto, kThumb};
      EXPECT_EQ(report.deletions.applied[0].pieces, pieces);
      EXPECT_EQ(ok(list_deletions_of(store(), kGroup, id)).size(), 1u) << "kept, to pass on";
    } else {
      EXPECT_TRUE(report.deletions.applied.empty());
      EXPECT_TRUE(ok(list_deletions_of(store(), kGroup, id)).empty()) << "nothing kept to pass on";
    }
  }
}

// A newcomer hears of the withdrawal from one member and gets the row from another who missed it:
// whichever comes first, the row stays away, and so does another member's claim on it.
TEST_F(PageDeletionsTest, ARowThatComesAfterItsWithdrawalStaysAway) {
  hold_key();
  auto before = save_from_member({}, {withdrawal("m1", kAna), withdrawal("m1", kBeto)});
  EXPECT_TRUE(before.deletions.applied.empty());
  EXPECT_EQ(ok(list_deletions_of(store(), kGroup, "m1")).size(), 2u) << "kept for a row not here yet";

  const auto stale = save({photo("m1")}, {});
  ASSERT_EQ(stale.deletions.applied.size(), 1u);
  EXPECT_EQ(stale.deletions.applied[0].signal, withdrawal("m1", kAna));
  EXPECT_EQ(stale.deletions.rejected, 1u) << "Beto's, met with Ana's row";
  EXPECT_FALSE(held("m1"));
  EXPECT_TRUE(deleted_here("m1"));
  EXPECT_EQ(ok(list_deletions_of(store(), kGroup, "m1")).size(), 1u);

  EXPECT_EQ(save({photo("m1")}, {withdrawal("m1", kAna)}).saved, 0u) << "once deleted here, never again";
  EXPECT_FALSE(held("m1"));
}

// A node without the group's key holds the row closed, nothing in it checked yet: the withdrawal
// waits until the row opens, and the next page's save finds it open.
TEST_F(PageDeletionsTest, AClosedRowWaitsForItsOpening) {
  const auto closed = save_from_member({photo("m1")}, {withdrawal("m1", kAna)});
  EXPECT_EQ(closed.saved, 1u);
  EXPECT_EQ(closed.deletions, PageDeletions{});
  EXPECT_TRUE(held("m1"));

  hold_key();
  ASSERT_EQ(open_pending_group_messages(store(), kGroup, group_key(), [](const ChatMessage&) {}), 1u);
  const auto opened = save({}, {});
  EXPECT_EQ(opened.deletions.applied.size(), 1u);
  EXPECT_FALSE(held("m1"));
}

// A group's id is all it takes to answer its pages: what waits for a row not held here, and is
// passed on to the members, comes only from a member, and never dated ahead of the clock.
TEST_F(PageDeletionsTest, AWithdrawalWaitsForItsRowOnlyFromAMember) {
  hold_key();
  auto ahead = withdrawal("", kAna);
  ahead.timestamp = store_now_seconds() + 10 * 365 * 86'400;
  struct Case {
    const char* name;
    PageSource source;
    std::int64_t timestamp;
    bool waits;
  };
  const auto own_device = PageSource{InsertOrigin::OwnAccount, peer_id_of(testing::keypair_from_seed(8)), {}};
  const auto stranger = PageSource{InsertOrigin::OtherPeer, peer_id_of(testing::keypair_from_seed(9)), {}};
  const Case cases[] = {
      {"a member's page", member_source(), 1'700'000'100, true},
      {"an own device's page", own_device, 1'700'000'100, true},
      {"a stranger's page", stranger, 1'700'000'100, false},
      {"a member's page, dated ten years ahead", member_source(), ahead.timestamp, false},
      {"a member's page, dated within the clocks' skew", member_source(), store_now_seconds() + 60, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(++n);
    auto signal = withdrawal(id, kAna);
    signal.timestamp = c.timestamp;
    sign_delete_media(signal, kAna);
    const auto report = save({}, {signal}, c.source);
    EXPECT_EQ(report.deletions.not_kept, c.waits ? 0u : 1u);
    EXPECT_EQ(ok(list_deletions_of(store(), kGroup, id)).size(), c.waits ? 1u : 0u);
    // The row then comes from someone who missed the withdrawal.
    save({photo(id)}, {});
    EXPECT_EQ(held(id), !c.waits);
  }
}

// A member who passes on, beside its rows and one genuine withdrawal, 20,001 withdrawals of
// made-up ids by keys it made up, dated after the genuine one, keeps this node's copy of the
// withdrawn row away all the same: once the row comes from a member who missed the withdrawal, it
// goes. Before, the made-up ones pushed the genuine one out of the group's 20,000.
TEST_F(PageDeletionsTest, PlantedWithdrawalsPushNoGenuineOneOut) {
  hold_key();
  ASSERT_EQ(save_from_member({photo("m-kept")}, {}).saved, 1u) << "a row of Ana's: she is a member";
  std::vector<DeleteMediaSignal> deletions{withdrawal("m-gone", kAna)};
  for (int n = 0; n < 20'001; ++n) {
    DeleteMediaSignal planted{"inventado-" + std::to_string(n), kGroup, "", {}, 1'700'000'200 + n, {}};
    sign_delete_media(planted, p2p::Keypair::generate_ed25519());
    deletions.push_back(std::move(planted));
  }
  const auto planted = save_from_member({}, deletions);
  EXPECT_EQ(planted.deletions.rejected, 0u);
  EXPECT_EQ(ok(list_deletions_of(store(), kGroup, "m-gone")).size(), 1u);

  const auto stale = save({photo("m-gone")}, {});
  ASSERT_EQ(stale.deletions.applied.size(), 1u);
  EXPECT_EQ(stale.deletions.applied[0].signal, withdrawal("m-gone", kAna));
  EXPECT_FALSE(held("m-gone"));
  EXPECT_TRUE(held("m-kept"));
}

// A member passes on page after page of withdrawals signed by 30 keys it made up, dated now and
// naming rows nobody holds. They share one bound here, however many keys sign them, and this
// node's own page to another member carries none of them: only what it stands for, Ana's
// genuine withdrawal among it. Before, five such pages filled the group's 20,000 and the next
// page passed thousands of them on.
TEST_F(PageDeletionsTest, MadeUpSignersShareOneBoundAndTravelNoFurther) {
  hold_key();
  ASSERT_EQ(save_from_member({photo("m-kept")}, {}).saved, 1u) << "a row of Ana's: she is a member";
  std::vector<p2p::Keypair> made_up;
  for (int k = 0; k < 30; ++k) made_up.push_back(p2p::Keypair::generate_ed25519());
  const auto now = store_now_seconds();
  for (int page = 0; page < 5; ++page) {
    std::vector<DeleteMediaSignal> deletions;
    if (page == 0) deletions.push_back(withdrawal("m-gone", kAna));
    for (int n = 0; n < 150; ++n) {
      for (int k = 0; k < 30; ++k) {
        DeleteMediaSignal planted{"inventado-" + std::to_string(page) + "-" + std::to_string(n), kGroup, "", {}, now, {}};
        sign_delete_media(planted, made_up[static_cast<std::size_t>(k)]);
        deletions.push_back(std::move(planted));
      }
    }
    save_from_member({}, deletions);
  }
  const auto held_now = ok(list_message_deletions(store(), kGroup, 0)).size();
  EXPECT_EQ(held_now, static_cast<std::size_t>(kStrangersWaitingDeletions) + 1) << "the made-up keys' share, and Ana's";

  const RequesterAudience member{false, std::nullopt, true};
  const auto mario = p2p::PeerId::from_public_key(kMario.public_key());
  const auto answer = ok(prepare_history_page(store(), mario, member, {kGroup, 0}, {2000, 4'194'304}));
  const auto passed = unpack_deletions(answer.response.deletions);
  ASSERT_EQ(passed.size(), 1u) << "passed on to a member";
  EXPECT_EQ(passed[0], withdrawal("m-gone", kAna));
}

// A newcomer's first page often comes from a member who only reads and has not shown its proof
// here yet, or from a writer that asked this node nothing: what it passes on of a row not held
// here still waits when its signer is one this node counts (a writer of rows it holds, the
// creator), and the row goes once it comes from a member who missed the withdrawal. A signer
// nobody counts waits for its source to show itself: the page hands it back, kept nowhere.
TEST_F(PageDeletionsTest, ACountedSignersWithdrawalWaitsWhoeverPassesItOn) {
  hold_key();
  Group group;
  group.id = kGroup;
  group.name = "Club";
  group.creator_peer_id = peer_id_of(kBeto);
  group.created_at_ns = kCreatedNs;
  group.name_at_creation = "Club";
  ASSERT_TRUE(upsert_group(store(), group));
  const auto reader = PageSource{InsertOrigin::OtherPeer, peer_id_of(testing::keypair_from_seed(9)), {}};
  const auto unknown = testing::keypair_from_seed(11);
  struct Case {
    const char* name;
    const p2p::Keypair& signer;
    bool waits;
  };
  const Case cases[] = {
      {"a writer of a row on the same page", kAna, true},
      {"the creator", kBeto, true},
      {"a signer this node does not count", unknown, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = "kept-" + std::to_string(++n), gone = "gone-" + std::to_string(n);
    const auto signal = withdrawal(gone, c.signer);
    const auto report = save({photo(kept)}, {signal}, reader);
    EXPECT_EQ(ok(list_deletions_of(store(), kGroup, gone)).size(), c.waits ? 1u : 0u);
    EXPECT_EQ(report.deletions.unvouched, c.waits ? std::vector<DeleteMediaSignal>{}
                                                  : std::vector<DeleteMediaSignal>{signal})
        << "handed back to wait for the source";
    EXPECT_EQ(report.deletions.not_kept, c.waits ? 0u : 1u);
  }
  save({photo("gone-1")}, {});
  EXPECT_FALSE(held("gone-1")) << "the stale copy of a withdrawn row";
  EXPECT_TRUE(held("kept-1"));
}

// What a source passed on before it counted here is judged again, once it does, as a member's:
// it waits for its row, which then goes; a withdrawal dated ahead of the clock still waits for
// nothing, and one whose row is held goes with its row there and then.
TEST_F(PageDeletionsTest, WithdrawalsJudgedAgainOnceTheirSourceCountsWaitAsAMembersDo) {
  hold_key();
  const auto source = peer_id_of(testing::keypair_from_seed(9));
  const auto reader = PageSource{InsertOrigin::OtherPeer, source, {}};
  auto ahead = withdrawal("m-ahead", kAna);
  ahead.timestamp = store_now_seconds() + 10 * 365 * 86'400;
  sign_delete_media(ahead, kAna);
  const auto first = save({}, {withdrawal("m-later", kAna), ahead, withdrawal("m-held", kAna)}, reader);
  ASSERT_EQ(first.deletions.unvouched.size(), 2u) << "the one dated ahead is no source's to vouch for";
  EXPECT_TRUE(ok(list_message_deletions(store(), kGroup, 0)).empty());

  ASSERT_EQ(save({photo("m-held")}, {}).saved, 1u) << "a row comes meanwhile";
  SignalMembers members(store(), kGroup, {});
  const auto judged = apply_vouched_deletions(store(), kGroup, first.deletions.unvouched, store_now_seconds(), source,
                                              members);
  ASSERT_EQ(judged.applied.size(), 1u);
  EXPECT_EQ(judged.applied[0].signal.message_id, "m-held");
  EXPECT_FALSE(held("m-held"));
  EXPECT_EQ(ok(list_deletions_of(store(), kGroup, "m-later")).size(), 1u);
  save({photo("m-later")}, {});
  EXPECT_FALSE(held("m-later"));
  EXPECT_TRUE(ok(list_deletions_of(store(), kGroup, "m-ahead")).empty());
}

}  // namespace
}  // namespace corvetail::core
