// The account state's local side on two real stores: a change on device A becomes a record in
// A's replica, and the same change on device B once B has merged and applied A's records.
#include <gtest/gtest.h>

#include "app/pchat/account/foreign_marks.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/pchat/account/records/profile_name_sync.hpp"
#include "app/pchat/links/chat_links.hpp"
#include "app/swarm_task/messages/group_deletion_intake.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/pchat_records.hpp"
#include "core/store/account_apply.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/invitations.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/account/two_devices_fixture.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"

namespace corvetail::app::pchat::testing {
namespace {

// 32 hex digits, the form of id that the group and chat records here carry after their prefix.
const std::string kGroupId = "0123456789abcdef0123456789abcdef";
// 64 hex digits, which is a key of 32 bytes.
const std::string kGroupKeyHex(64, 'c');

// No creator is set, so tests using this group say nothing about who made it.
core::Group hiking_group() {
  core::Group group;
  group.id = kGroupId;
  group.name = "Senderismo";
  group.description = "Rutas de los domingos";
  group.created_at = 1'600'000'000;
  return group;
}

// Name and payload must match to the letter. Payloads are JSON text, so the spacing and the order
// of a list count, while the position of the event among the others does not.
bool has_event(const TestEnv& env, std::string_view name, std::string_view payload) {
  return std::any_of(env.events.begin(), env.events.end(),
                     [&](const auto& event) { return event.first == name && event.second == payload; });
}

// The whole round trip of a membership: A joins and B follows with the key, a repeated apply stays
// quiet, then B leaves and A follows.
TEST_F(TwoDevicesTest, AGroupJoinedOnOneDeviceIsJoinedOnTheOtherWithItsKeyAndALeaveTravelsBack) {
  ASSERT_TRUE(core::upsert_group(*a.store, hiking_group()));
  ASSERT_TRUE(core::upsert_group_key(*a.store, kGroupId, kGroupKeyHex, 3));
  // The join writes to A's replica at once: the key's record is there on the next line without a
  // `project` call.
  note_group_joined(*a.service, kGroupId);
  ASSERT_TRUE(a.service->account_replica().value("gkey/" + kGroupId));

  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  auto row = core::get_group(*b.store, kGroupId).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Senderismo");
  EXPECT_EQ(row->description, "Rutas de los domingos");
  EXPECT_EQ(core::get_group_key(*b.store, kGroupId).value(), (core::GroupKey{kGroupKeyHex, 3}));
  // Two records arrived, `grp/` and `gkey/`, yet the group is activated a single time.
  EXPECT_EQ(b.env->activations, std::vector<std::string>{kGroupId});
  EXPECT_TRUE(has_event(*b.env, "account-changed", R"(["groups"])"));

  // Applied again, a group already held announces nothing.
  b.env->activations.clear();
  // Marking both keys pending by hand forces a second apply of records that have not changed, as
  // could happen when an apply is repeated.
  const std::string again[] = {"grp/" + kGroupId, "gkey/" + kGroupId};
  ASSERT_TRUE(core::mark_acct_apply_pending(*b.store, again));
  EXPECT_EQ(b.apply_pending().not_applied, 0u);
  EXPECT_TRUE(b.env->activations.empty());

  // B leaves; A, which still holds the group, leaves it too.
  note_group_left(*b.service, kGroupId);
  // A is not told directly: it learns of the leave from the group's record when it merges what B
  // holds.
  EXPECT_EQ(a.receive_from(b).not_applied, 0u);
  EXPECT_EQ(a.env->left_groups, std::vector<std::string>{kGroupId});
}

TEST_F(TwoDevicesTest, GroupProjectionFromTheStore) {
  // A group stored with its key is queued by the store and projected with the key.
  ASSERT_TRUE(core::upsert_group(*a.store, hiking_group()));
  // No key is noted by hand here. The two store writes queue the group on their own, which is what
  // `project` then finds.
  ASSERT_TRUE(core::upsert_group_key(*a.store, kGroupId, kGroupKeyHex, 0));
  // The count is 1 although the group's `gkey/` record is in the replica afterwards as well.
  EXPECT_EQ(a.project().written, 1u);
  const auto gkey = core::decode_group_key_value(a.service->account_replica().value("gkey/" + kGroupId).value());
  ASSERT_TRUE(gkey);
  EXPECT_EQ(gkey->version, 1u) << "a key version of 0 is recorded as 1";

  // A left record in the account is never overwritten by the store's row.
  note_group_left(*a.service, kGroupId);
  // The whole record is kept for comparison, so rewriting it with the same contents but a new
  // stamp would fail the test too.
  const auto left = a.service->account_replica().record("grp/" + kGroupId);
  const std::string keys[] = {"grp/" + kGroupId};
  // Queues the group as if its row had changed. The left record must win, or a row still in the
  // store would bring back a group the user has left.
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  EXPECT_EQ(a.project().written, 0u);
  EXPECT_EQ(a.service->account_replica().record("grp/" + kGroupId), left);

  // A "grp/" key waits while its "gkey/" is still to be applied.
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  const std::string gkey_key[] = {"gkey/" + kGroupId};
  ASSERT_TRUE(core::mark_acct_apply_pending(*a.store, gkey_key));
  // The waiting key is handed back in `requeue` instead of being lost. Projecting it now would
  // describe the group from a store that has not yet taken the key the account holds.
  EXPECT_EQ(a.project().requeue, std::vector<std::string>{"grp/" + kGroupId});
}

// A device restored from the phrase proves who created each group from the account state: the
// record carries what the group's id was made from, so the creator's deletion is one it takes. A
// creator an earlier version took on trust from a member's card travels in the record too, but
// the other device takes nobody from it, save the account itself for a group it made before
// groups carried their instant. Once the first device learns the proven creator, its record
// names that one instead.
TEST_F(TwoDevicesTest, TheProvenCreatorFollowsTheAccountAndAClaimDoesNot) {
  // The account's own identity is the fixture's, shared by both devices. Ana and Mallory come from
  // fixed seeds, so their ids are the same in every run.
  const Bytes own = p2p::PeerId::from_public_key(identity.public_key()).to_bytes();
  const p2p::Keypair ana = core::testing::keypair_from_seed(7);
  const Bytes ana_id = core::testing::peer_id_of(ana);
  const Bytes mallory = core::testing::peer_id_of(core::testing::keypair_from_seed(8));
  // Three kinds of group follow: one whose creator can be proven, one whose creator is a mere
  // claim, and one the account made itself but can no longer prove.
  const core::Group proven = core::testing::proven_group("Vecinos", ana_id);
  core::Group claimed = core::testing::proven_group("Club", ana_id);  // Mallory's card, taken on trust
  // The id is still the one made from Ana, so naming Mallory contradicts it. Clearing the instant
  // and the name at creation below removes what would be needed to check the id.
  claimed.creator_peer_id = mallory;
  claimed.creator_name = "Mallory";
  claimed.created_at_ns = 0;
  claimed.name_at_creation.clear();
  core::Group own_old = core::testing::proven_group("Familia", own);  // made here before the instant travelled
  own_old.created_at_ns = 0;
  own_old.name_at_creation.clear();
  for (const auto& group : {proven, claimed, own_old}) {
    ASSERT_TRUE(core::upsert_group(*a.store, group));
    ASSERT_TRUE(core::upsert_group_key(*a.store, group.id, kGroupKeyHex, 1));
    note_group_joined(*a.service, group.id);
  }
  // The record has to carry the creator, the instant and the first name together: the id is
  // checked against all of them, so one missing value would leave the creator unproven on B.
  const auto record = core::decode_group_v1(a.service->account_replica().value("grp/" + proven.id).value());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->creator_peer_id, ana_id);
  EXPECT_EQ(record->created_at_ns, proven.created_at_ns);
  EXPECT_EQ(record->name_at_creation, "Vecinos");

  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  const auto creator_on_b = [&](const core::Group& group) {
    return core::get_group(*b.store, group.id).value()->creator_peer_id;
  };
  EXPECT_EQ(creator_on_b(proven), ana_id);
  // B keeps the instant as well as the creator, so its own row still holds what the proof rests
  // on.
  EXPECT_EQ(core::get_group(*b.store, proven.id).value()->created_at_ns, proven.created_at_ns);
  EXPECT_TRUE(creator_on_b(claimed).empty()) << "a creator the record does not prove";
  // This group lacks its instant just as Club does. What sets it apart is that the creator named
  // is the account's own id.
  EXPECT_EQ(creator_on_b(own_old), own) << "the account's own group";
  // Signs a deletion with the given key and asks what B's store makes of it. The verdict depends
  // on the creator B holds, so it shows whether that creator is of real use and not just stored.
  const auto deleted_by = [&](const p2p::Keypair& signer, const core::Group& group) {
    core::DeleteGroupSignal signal{group.id, {}, 1'700'000'000, {}};
    core::sign_delete_group(signal, signer);
    return swarm_task::check_group_deletion(*b.store, signal, core::testing::peer_id_of(signer), own);
  };
  EXPECT_EQ(deleted_by(ana, proven), swarm_task::GroupDeletionVerdict::Apply);
  EXPECT_EQ(deleted_by(identity, own_old), swarm_task::GroupDeletionVerdict::Apply);

  // A's program then takes a card proving Club's creator: its record names Ana from then on.
  core::Group learnt = core::testing::proven_group("Club", ana_id);
  ASSERT_TRUE(core::upsert_group(*a.store, learnt));
  a.project();
  const auto corrected = core::decode_group_v1(a.service->account_replica().value("grp/" + claimed.id).value());
  ASSERT_TRUE(corrected);
  EXPECT_EQ(corrected->creator_peer_id, ana_id);
  // Mallory's name goes with her id. Left behind, it would label Ana's id with another person's
  // name.
  EXPECT_EQ(corrected->creator_name, "");
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  // B had left this creator empty, so the corrected record fills it in and Ana's deletion is
  // accepted from here on.
  EXPECT_EQ(creator_on_b(claimed), ana_id);
  EXPECT_EQ(deleted_by(ana, claimed), swarm_task::GroupDeletionVerdict::Apply);
}

// Old leave markers come in two forms, a list in the settings and `left/` records in the account.
// Both are folded into ordinary group records in the left state.
TEST_F(TwoDevicesTest, LeaveMarkersOfEarlierVersionsBecomeLeftRecordsOnce) {
  const std::string listed(32, '1'), marked(32, '2'), with_record(32, '3');
  // One usable id, one string that is not an id and one number: the last two are skipped without
  // spoiling the first.
  a.service->config_set("pchat:left_groups", R"([")" + listed + R"(", "no-es-un-id", 7])");
  core::AcctMap read;
  read.records["left/" + marked] = core::AcctRecord{Bytes{}, 5, 9, 0};
  read.records["left/" + with_record] = core::AcctRecord{Bytes{}, 5, 9, 0};
  // A record without a value is a deleted one, whereas the empty `Bytes{}` above is a value that
  // is present. This group therefore has both a marker and a `grp/` record.
  read.records["grp/" + with_record] = core::AcctRecord{std::nullopt, 6, 9, 0};
  // Puts the records in the replica as if they had been read from the account, without passing
  // through this device's store.
  ASSERT_TRUE(a.service->account_replica().save_read_state(read, std::nullopt));

  // Two of the three: `listed` from the settings and `marked` from its record. `with_record` is
  // passed over because its `grp/` record, though deleted, already says something newer than the
  // marker.
  EXPECT_EQ(fold_left_markers(*a.service), 2u);
  for (const auto& id : {listed, marked}) {
    EXPECT_EQ(core::decode_group_v1(a.service->account_replica().value("grp/" + id).value())->state, core::kGroupLeft);
  }
  EXPECT_TRUE(a.service->account_replica().record("grp/" + with_record)->deleted()) << "a group with any record stays";
  // Running it again is harmless, since the groups folded the first time now have a `grp/` record
  // of their own.
  EXPECT_EQ(fold_left_markers(*a.service), 0u);
}

// A member record without a `gkey/` beside it cannot be used yet. It counts as not applied and
// stays on the pending list for a later try, and no half-made group appears in the store.
TEST_F(TwoDevicesTest, AGroupRecordWithoutAnyKeyStaysPending) {
  core::GroupV1 record;
  record.state = core::kGroupMember;
  record.name = "";
  core::AcctMap read;
  read.records["grp/" + kGroupId] = core::AcctRecord{core::encode_group_v1(record).value(), 5, 9, 0};
  ASSERT_TRUE(b.service->account_replica().save_read_state(read, std::nullopt));
  EXPECT_EQ(b.apply_pending().not_applied, 1u);
  EXPECT_EQ(core::list_acct_apply_pending(*b.store).value(), std::vector<std::string>{"grp/" + kGroupId});
  EXPECT_FALSE(core::get_group(*b.store, kGroupId).value());
}

// A private chat travels as a `chat/` record and brings its key along, then a rename goes the
// other way.
TEST_F(TwoDevicesTest, AChatOfTheAccountIsCreatedOnTheOtherDevice) {
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  const std::string chat_id = "fedcba9876543210fedcba9876543210";
  core::DirectChatRow chat;
  chat.chat_id = chat_id;
  chat.peer = peer;
  // Spaces at both ends and a control character, to see the name cleaned. The hex escape ends at
  // the space after it, so the character is 0x01.
  chat.name = "  Bea\x01  ";
  chat.state = core::kDirectChatActive;
  chat.created_at = 1'650'000'000;
  chat.created_by_me = true;
  ASSERT_TRUE(core::insert_direct_chat(*a.store, chat));
  ASSERT_TRUE(core::upsert_group_key(*a.store, chat_id, std::string(64, 'd'), 1));
  const std::string keys[] = {"chat/" + chat_id};
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  // Just a lower bound: the writes above may have queued other keys, which would be counted as
  // well.
  EXPECT_GE(a.project().written, 1u);
  const auto record = core::decode_chat(a.service->account_replica().value("chat/" + chat_id).value());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Bea") << "names travel clean";
  // The record has its own number for the state. Active is written as 2, and B turns it back into
  // `kDirectChatActive`.
  EXPECT_EQ(record->state, 2u);

  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  const auto created = core::get_direct_chat(*b.store, chat_id).value();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->peer, peer);
  EXPECT_EQ(created->name, "Bea");
  EXPECT_EQ(created->state, core::kDirectChatActive);
  // The chat's key sits in the same table as group keys, under the chat's id.
  EXPECT_EQ(core::get_group_key(*b.store, chat_id).value()->key_hex, std::string(64, 'd'));
  EXPECT_TRUE(has_event(*b.env, "pchat-changed", R"("chats")"));

  // A rename on B reaches A's row.
  ASSERT_TRUE(core::rename_direct_chat(*b.store, chat_id, "Beatriz"));
  ASSERT_TRUE(core::note_acct_change(*b.store, keys));
  b.project();
  EXPECT_EQ(a.receive_from(b).not_applied, 0u);
  EXPECT_EQ(core::get_direct_chat(*a.store, chat_id).value()->name, "Beatriz");
}

// Covers the life of a link: it is copied whole to B, its use comes back to A, and a record that
// does not match its own token is turned away.
TEST_F(TwoDevicesTest, ALinkUsedOnOneDeviceIsUsedOnTheOther) {
  const auto secret = core::pchat_identity_secret(identity);
  // The token is derived from the account's secret and the number, so any device of the account
  // can work out which token number 7 must have.
  const LinkToken token = link_token_for_number(secret, 7);
  // The link lasts 604,800 seconds, which is seven days. Every field is set because the whole row
  // is compared on B.
  const core::ChatLinkRow link{.token = Bytes(token.begin(), token.end()),
                               .n = 7,
                               .kind = core::kChatLinkSingleUse,
                               .created_at = 1'700'000'000,
                               .expires_at = 1'700'604'800,
                               .used = false,
                               .revoked = false};
  ASSERT_TRUE(core::insert_chat_link(*a.store, link));
  EXPECT_EQ(a.project().written, 1u);
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_EQ(core::get_chat_link(*b.store, token).value(), link);

  // B's use reaches A; the account never forgets a use.
  auto used = link;
  used.used = true;
  // The use is written to the row directly, so its key has to be noted by hand before B can
  // project it.
  ASSERT_TRUE(core::acct_apply_chat_link(*b.store, used));
  const std::string keys[] = {core::link_key(token)};
  ASSERT_TRUE(core::note_acct_change(*b.store, keys));
  b.project();
  EXPECT_EQ(a.receive_from(b).not_applied, 0u);
  EXPECT_TRUE(core::get_chat_link(*a.store, token).value()->used);

  // A record whose token is not the one of its number is refused.
  const LinkToken other = link_token_for_number(secret, 8);
  core::AcctMap read;
  read.records[core::link_key(other)] = core::AcctRecord{core::encode_link({.n = 7, .kind = 1}).value(), 90, 9, 0};
  ASSERT_TRUE(b.service->account_replica().save_read_state(read, std::nullopt));
  // A refused record is finished with, not left pending: waiting would not make it match. The
  // group without a key above differs, since its key may still come.
  EXPECT_EQ(b.apply_pending().not_applied, 0u);
  EXPECT_FALSE(core::get_chat_link(*b.store, other).value());
}

TEST_F(TwoDevicesTest, ALinkGivenOnOneDeviceIsGivenOnTheOther) {
  auto made = create_my_link(*a.service, core::link_kind::single, "Ana", [] { return 7u; });
  ASSERT_TRUE(made) << made.error();
  a.project();
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  // B has the link before it is given, so the check further down sees the flag change on a link B
  // already holds, not on a new one.
  EXPECT_FALSE(list_my_links(*b.service, "Ana").value().at(0).given);

  ASSERT_TRUE(mark_link_given(*a.service, made->url));
  EXPECT_EQ(a.project().written, 1u);
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_TRUE(list_my_links(*b.service, "Ana").value().at(0).given) << "B would offer the link A gave";
}

TEST_F(TwoDevicesTest, TheRequestSwitchAndTheInboxEpochFollowTheAccount) {
  // The spaces are part of the test: B must end up with a plain "0".
  a.service->config_set("pchat:allow_from_groups", " 0 ");
  a.service->config_set("pchat:epoch", "5");
  const std::string keys[] = {"set/allow_from_groups", "set/inbox_epoch"};
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  EXPECT_EQ(a.project().written, 2u);

  // The counter is read before the merge so that exactly one new poll request can be seen,
  // whatever its starting value.
  const auto polls = b.service->poll_requests().load();
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_EQ(b.setting("pchat:allow_from_groups"), "0");
  EXPECT_EQ(b.setting("pchat:epoch"), "5");
  EXPECT_EQ(b.service->poll_requests().load(), polls + 1) << "a raised epoch starts the inbox over";
  EXPECT_TRUE(has_event(*b.env, "pchat-changed", R"("settings")"));

  // A device ahead on the epoch sends its own back instead of going down.
  a.service->config_set("pchat:epoch", "3");
  const std::string epoch[] = {"set/inbox_epoch"};
  // The record B took from A still says 5. With 9 set locally, applying it must not lower the
  // epoch, so 9 stays.
  ASSERT_TRUE(core::mark_acct_apply_pending(*b.store, epoch));
  b.service->config_set("pchat:epoch", "9");
  EXPECT_EQ(b.apply_pending().not_applied, 0u);
  EXPECT_EQ(b.setting("pchat:epoch"), "9");
  // The test notes no key here, yet there is one to write: B's higher epoch goes out and the
  // account's record rises from 5 to 9.
  EXPECT_EQ(b.project().written, 1u);
  EXPECT_EQ(core::decode_counter_value(b.service->account_replica().value("set/inbox_epoch").value()), 9);
}

TEST_F(TwoDevicesTest, ANameSetOnOneDeviceIsAdoptedByAFreshOne) {
  a.env->display_name = "Ana";
  // Called directly, and no `project` follows: the name is already in A's replica when B merges.
  EXPECT_FALSE(sync_profile_name(*a.service));
  // A name of this anonymous form gives way to the account's name, as on a device where the user
  // has not chosen one.
  b.env->display_name = "anon_5e1f";
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_EQ(b.env->display_name, "Ana");
  EXPECT_TRUE(has_event(*b.env, "account-changed", R"(["profile"])"));
}

TEST_F(TwoDevicesTest, ListsAndAlbumsTravel) {
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  ASSERT_TRUE(core::block_peer(*a.store, peer, "Carlos", 1'700'000'100));
  ASSERT_TRUE(core::upsert_album_with_parent(*a.store, "viaje", "Viaje a Lugo", ""));
  ASSERT_TRUE(core::upsert_saved_invitation(
      *a.store, core::SavedInvitationInput{kGroupId, "Coro", "", kGroupKeyHex, 2, "firmante", 10, "firma", std::nullopt,
                                           std::nullopt, 12u, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt}));
  a.service->config_set("album-proposal:discarded:p1", "1");
  // The discarded proposal lives in the settings, so its key is noted by hand. The block, the
  // album and the invitation are queued by their own store writes.
  const std::string extra[] = {"mod/disc/p1"};
  ASSERT_TRUE(core::note_acct_change(*a.store, extra));
  // One each for the blocked person, the album, the invitation and the discarded proposal.
  EXPECT_EQ(a.project().written, 4u);

  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_TRUE(core::is_peer_blocked(*b.store, peer).value());
  EXPECT_EQ(core::get_album(*b.store, "viaje").value()->name, "Viaje a Lugo");
  const auto invitation = core::get_saved_invitation(*b.store, kGroupId).value();
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->members, 12);
  EXPECT_EQ(b.setting("album-proposal:discarded:p1"), "1");
  // A single event names all the areas that changed, in alphabetical order, instead of one event
  // per record.
  EXPECT_TRUE(has_event(*b.env, "account-changed", R"(["blocked","invitations","moderation","vault"])"));

  // The album deleted on B goes on A too; B's unblock lifts A's block.
  ASSERT_TRUE(core::delete_album(*b.store, "viaje"));
  ASSERT_TRUE(core::unblock_peer(*b.store, peer));
  // The two removals are queued by the store, so no key is noted. They must travel as deletions,
  // or A's next exchange could bring back what the user removed on B.
  b.project();
  EXPECT_EQ(a.receive_from(b).not_applied, 0u);
  EXPECT_FALSE(core::get_album(*a.store, "viaje").value());
  EXPECT_FALSE(core::is_peer_blocked(*a.store, peer).value());
}

TEST_F(TwoDevicesTest, AVaultFileTravelsWithItsKeyAndThumbnailAndItsDeletionToo) {
  const core::SharedFileRow file{.cid = "bafyfoto",
                                 .filename = "playa.jpg",
                                 .mime_type = "image/jpeg",
                                 .size = 2'048,
                                 .added_at = 1'700'000'000,
                                 .origin_group_id = "",
                                 .is_own_media = true,
                                 .media_ts = 1'690'000'000};
  ASSERT_TRUE(core::upsert_shared_file(*a.store, file));
  ASSERT_TRUE(core::upsert_media_key(*a.store, "bafyfoto", std::string(64, 'e'), "abcd", 2));
  // The thumbnail is held by the host environment and not by the store, so it has to be fetched
  // from there when the file is projected.
  a.env->vault_thumbs["bafyfoto"] = Bytes(100, 0xd8);
  // A JSON file of the vault never leaves the device.
  ASSERT_TRUE(core::upsert_shared_file(*a.store, {.cid = "bafyjson",
                                                  .filename = "datos.json",
                                                  .mime_type = "application/json",
                                                  .size = 10,
                                                  .added_at = 1,
                                                  .origin_group_id = "",
                                                  .is_own_media = true,
                                                  .media_ts = 0}));
  // The photo with its key and thumbnail makes one record, and the JSON file makes none although
  // it too is marked as own media.
  EXPECT_EQ(a.project().written, 1u);
  EXPECT_FALSE(a.service->account_replica().record("vault/file/bafyjson"));

  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_EQ(core::get_shared_file(*b.store, "bafyfoto").value(), file);
  EXPECT_EQ(core::get_media_key(*b.store, "bafyfoto").value(), (core::MediaKeyRow{std::string(64, 'e'), "abcd", 2}));
  EXPECT_EQ(b.env->vault_thumbs["bafyfoto"], Bytes(100, 0xd8));
  EXPECT_TRUE(has_event(*b.env, "account-changed", R"(["vault"])"));

  ASSERT_TRUE(core::delete_shared_file_rows(*a.store, "bafyfoto"));
  // Removing the rows here is followed by an explicit note. Projection then finds no row for the
  // key and writes a deletion.
  const std::string keys[] = {"vault/file/bafyfoto"};
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  EXPECT_EQ(a.project().written, 1u);
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_FALSE(core::get_shared_file(*b.store, "bafyfoto").value());
  // Dropping B's row is not enough: the host is also told to remove the media itself.
  EXPECT_EQ(b.env->removed_media, std::vector<std::string>{"bafyfoto"});
}

TEST_F(TwoDevicesTest, AMessageWithdrawnOnOneDeviceGoesOnTheOther) {
  core::ChatMessage message;
  message.group_id = kGroupId;
  message.id = "m1";
  message.sender_peer_id = Bytes(38, 7);
  message.sender_name = "Eva";
  message.timestamp = 1'700'000'000;
  message.media_cid = "bafy1";
  message.media_type = "image/jpeg";
  ASSERT_TRUE(core::insert_message(*b.store, message));
  // A writes the withdrawal straight into its replica and never held the message, so what B does
  // depends on the record alone.
  ASSERT_TRUE(a.service->account_replica().write(core::msgdel_key(kGroupId, "m1"),
                                                 core::encode_message_deleted({.media_cid = "bafy1"})));
  // One that never arrived on B is remembered as withdrawn, and tells nobody.
  ASSERT_TRUE(a.service->account_replica().write(core::msgdel_key(kGroupId, "m2"),
                                                 core::encode_message_deleted({.media_cid = ""})));

  // Both withdrawals count as applied, including that of m2, for which B has no message to delete.
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_FALSE(core::get_message(*b.store, kGroupId, "m1").value());
  EXPECT_EQ(b.env->removed_media, std::vector<std::string>{"bafy1"});
  EXPECT_TRUE(has_event(*b.env, "message-deleted", R"({"message_id":"m1","group_id":")" + kGroupId +
                                                       R"(","media_cid":"bafy1"})"));
  EXPECT_TRUE(has_event(*b.env, "account-changed", R"(["messages"])"));
  // Counts the events by name, whatever their payload, so a notice sent for m2 would be caught
  // here.
  EXPECT_EQ(std::count_if(b.env->events.begin(), b.env->events.end(),
                          [](const auto& event) { return event.first == "message-deleted"; }),
            1);
}

TEST_F(TwoDevicesTest, TheContentFilterSwitchFollowsTheAccount) {
  const std::string keys[] = {"mod/filter"};
  // Nothing is published while the setting was never made.
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  EXPECT_EQ(a.project().written, 0u);

  a.service->config_set("moderation:filter_enabled", "false");
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  EXPECT_EQ(a.project().written, 1u);
  EXPECT_EQ(b.receive_from(a).not_applied, 0u);
  EXPECT_EQ(b.env->content_filter, false);
  EXPECT_TRUE(has_event(*b.env, "account-changed", R"(["moderation"])"));

  // "On" from the account changes nothing where the missing setting already means on.
  a.service->config_set("moderation:filter_enabled", " true ");
  ASSERT_TRUE(core::note_acct_change(*a.store, keys));
  EXPECT_EQ(a.project().written, 1u);
  // B has already switched its filter off, so it cannot show this case. A third device of the same
  // account starts with no setting.
  ApplyingDevice fresh{identity};
  EXPECT_EQ(fresh.receive_from(a).not_applied, 0u);
  EXPECT_FALSE(fresh.env->content_filter);
}

TEST_F(TwoDevicesTest, KeysOfAnotherAccountStayOutUntilClaimed) {
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  // The store passes to this account while it blocks someone for the previous one.
  ASSERT_TRUE(core::set_config(*a.store, "acct:account", "aaaa"));
  ASSERT_TRUE(core::block_peer(*a.store, peer, "Carlos", 1'700'000'100));
  ASSERT_TRUE(core::acct_reset(*a.store));
  // The reset changed the store beneath the replica, so the loaded copy is dropped to keep old
  // records from answering.
  a.service->account_replica().drop();
  const std::string block = core::block_key(peer);
  ASSERT_TRUE(core::note_acct_change(*a.store, std::span(&block, 1)));
  // Noting the key is not enough to publish it: the foreign mark holds it back, and the other
  // account's block list does not leak into this one.
  EXPECT_EQ(a.project().written, 0u);
  EXPECT_FALSE(a.service->account_replica().record(block));

  // Blocking the person again here is the user's gesture: the key is claimed and projected.
  core::claim_foreign_key(*a.store, block);
  EXPECT_EQ(a.project().written, 1u);
  EXPECT_TRUE(a.service->account_replica().value(block));

  // A mark naming this very account is no mark of another.
  const std::string own = hex_encode(a.env->host_own_peer_id());
  ASSERT_TRUE(core::set_config(*a.store, "acct:account", own));
  ASSERT_TRUE(core::acct_reset(*a.store));
  a.service->account_replica().drop();
  EXPECT_FALSE(is_foreign_key(*a.service, block).value());
}

}  // namespace
}  // namespace corvetail::app::pchat::testing
