// The one-time move of the legacy recovery index, against an index that Node made and sealed
// from a fixed identity (tests/data/pchat/legacy_index_v1.json, written by
// `node tests/inbox_crypto/legacy_index.mjs`), put on the in-process inbox nodes: it is applied
// once however many nodes serve it, and "acct:legacy_index" settles; a tampered copy is refused
// with the node's "[PCHAT]" line; the setting's progress as a table.
#include "app/pchat/account/legacy_index/legacy_index_migration.hpp"

#include <gtest/gtest.h>

#include "app/pchat/account/legacy_index/legacy_index_progress.hpp"
#include "app/pchat/account/projection/account_projection.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/node/store_request_form.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/account/legacy_index_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;

// Takes the move from a sealed index on in-process nodes to the rows, settings and account records
// it leaves, then tries its pieces alone: how entries are counted, when the request switch is
// taken, and the two functions that read and advance the setting. The identity comes from the JSON
// fixture, so the address derived here is the one the sealed bytes belong to. A test first puts up
// its nodes, then makes a device, then places the index, and only then migrates. `requests` is
// cleared before a call that must not reach the nodes.
class LegacyIndexTest : public ::testing::Test, protected AccountNodes {
 protected:
  // `identity` is inherited, so it can only be replaced in the body. It has to happen here, before
  // a test makes a device or derives keys, or the index would be looked for at another identity's
  // address.
  LegacyIndexTest() : fixture(load_legacy_index_fixture()) { identity = legacy_fixture_identity(fixture); }

  // Projection runs against the real service, while the other steps of the loop are stubs that
  // report no work. The parts hold references into `device`, so they must not outlive it.
  AccountLoopParts parts(AccountDevice& device) {
    AccountLoopParts loop;
    loop.sync = {device.service, &device.service->account_replica(), [] { return nothing_to_apply(); }};
    // Projects just the keys it is handed. Keys that could not be settled come back in `requeue`,
    // next to the count of what was written.
    loop.project = [&device](const std::vector<std::string>& keys, const std::set<std::string>& pending) {
      auto outcome = project_changed_keys(*device.service, keys, AcctKeySet(pending.begin(), pending.end()));
      return ProjectedBatch{std::move(outcome.requeue), outcome.written};
    };
    loop.move_old_group_leaves = [] { return std::uint64_t{0}; };
    loop.check_account_switch = [] { return Result<bool>(false); };
    return loop;
  }
  static p2p::Task<std::uint64_t> nothing_to_apply() { co_return 0; }

  Bytes sealed() const { return legacy_fixture_sealed(fixture); }
  void put_index(AccountDevice& device, std::vector<std::string> nodes, Bytes blob) {
    put_legacy_index(*this, device, fixture, std::move(nodes), std::move(blob));
  }
  // Builds new loop parts on each call, so whatever a second call remembers comes from the device
  // and not from the loop.
  LegacyIndexOutcome migrate(AccountDevice& device) { return run(migrate_legacy_index(parts(device))); }

  nlohmann::json fixture;
};

TEST_F(LegacyIndexTest, NodeMadeIndexIsAppliedOnceAndTheSettingSettles) {
  // The address the index lives at is Node's, from the same identity.
  ASSERT_EQ(core::derive_index_keys(secret()).address, fixture.at("address").get<std::string>());
  node("http://a");
  node("http://b");
  // `this->` is needed: inside its own initializer the plain name `device` already means the new
  // reference, not the method.
  auto& device = this->device();
  put_index(device, {"http://a", "http://b"}, sealed());

  const auto outcome = migrate(device);
  ASSERT_TRUE(outcome.is<LegacyIndexOutcome::Migrated>());
  const auto& summary = std::get<LegacyIndexOutcome::Migrated>(outcome.value).summary;
  // Both nodes serve the same bytes: one application, so nothing counts as already installed.
  EXPECT_EQ(summary.new_groups, 1u);
  EXPECT_EQ(summary.skipped_groups, 0u);
  EXPECT_EQ(summary.new_blocks, 1u);
  EXPECT_EQ(summary.new_links, 1u);
  EXPECT_EQ(summary.malformed, 1u);  // the group whose key has 31 bytes
  EXPECT_EQ(summary.to_retry, 0u);
  EXPECT_TRUE(summary.epoch_raised);
  // "1" is the settled value; the progress table below reads it as state 3.
  EXPECT_EQ(device.config("acct:legacy_index"), "1");

  core::SqliteStore& store = *device.store;
  EXPECT_TRUE(core::get_group(store, "a1b2c3d4e5f60718293a4b5c6d7e8f90").value().has_value());
  const auto key = core::get_group_key(store, "a1b2c3d4e5f60718293a4b5c6d7e8f90").value();
  ASSERT_TRUE(key);
  // Sixty-four characters '3' are the 32 key bytes 0x33 in hex.
  EXPECT_EQ(key->key_hex, std::string(64, '3'));
  EXPECT_EQ(key->key_version, 2u);
  EXPECT_FALSE(core::get_group(store, "b1b2c3d4e5f60718293a4b5c6d7e8f90").value().has_value());
  EXPECT_TRUE(core::is_peer_blocked(store, hex_decode(fixture.at("blocked_peer").get<std::string>()).value()).value());
  EXPECT_TRUE(core::get_chat_link(store, hex_decode(fixture.at("link_token").get<std::string>()).value()).value());
  EXPECT_EQ(device.config("pchat:epoch"), "2");

  // What it installed reaches the account state with the next change flush.
  run(flush_account_changes(parts(device)));
  // Record keys are a prefix plus an id: the group id for grp/, the peer id in hex for block/, the
  // token in hex for lnk/.
  auto& replica = device.service->account_replica();
  EXPECT_TRUE(replica.value("grp/a1b2c3d4e5f60718293a4b5c6d7e8f90"));
  EXPECT_TRUE(replica.value("block/" + fixture.at("blocked_peer").get<std::string>()));
  EXPECT_TRUE(replica.value("lnk/" + fixture.at("link_token").get<std::string>()));

  // Emptied so that the check below sees only the second call, which must answer from the setting
  // without asking either node.
  requests.clear();
  EXPECT_TRUE(migrate(device).is<LegacyIndexOutcome::AlreadyDone>());
  EXPECT_TRUE(requests.empty());
}

TEST_F(LegacyIndexTest, TamperedCopyIsRefusedWithTheNodesLine) {
  node("http://a");
  auto& device = this->device();
  Bytes tampered = sealed();
  // One flipped bit keeps the length, and the node still has to accept the blob, because
  // put_legacy_index asserts it. The refusal can therefore come only from opening the copy on this
  // device.
  tampered[20] ^= 0x01;
  put_index(device, {"http://a"}, tampered);

  // Starts after the index is placed, so the count of exactly one line covers the migration alone.
  p2p::testing::LogCapture logs;
  EXPECT_TRUE(migrate(device).is<LegacyIndexOutcome::NoAnswer>());
  EXPECT_EQ(logs.lines_with("[PCHAT] el nodo http://a sirve una lista vieja ilegible (no se pudo descifrar "
                            "(manipulado o clave equivocada))")
                .size(),
            1u);
  // An absent setting reads as state 0, so a refused copy does not settle the move.
  EXPECT_EQ(device.config("acct:legacy_index"), std::nullopt);
  EXPECT_FALSE(core::get_group(*device.store, "a1b2c3d4e5f60718293a4b5c6d7e8f90").value().has_value());
}

TEST_F(LegacyIndexTest, NodesWithoutAnIndexLeaveARecordAndAnAccountWithListsIsNeverAsked) {
  node("http://a");
  auto& device = this->device();
  EXPECT_TRUE(migrate(device).is<LegacyIndexOutcome::NoListYet>());
  // The pieces are the first check, the number of checks and the last check. After one check the
  // first and the last are the same second.
  EXPECT_EQ(device.config("acct:legacy_index"), "sin-lista:" + std::to_string(now) + ":1:" + std::to_string(now));

  auto& other = this->device();
  // Writes a deletion, not a chat: even the record of a deleted chat is enough for the account to
  // count as having lists.
  ASSERT_TRUE(other.service->account_replica().write("chat/00112233445566778899aabbccddeeff", std::nullopt));
  requests.clear();
  EXPECT_TRUE(migrate(other).is<LegacyIndexOutcome::AccountHasLists>());
  // Settled although no node was asked, so the next run ends at the setting.
  EXPECT_EQ(other.config("acct:legacy_index"), "1");
  EXPECT_TRUE(requests.empty());
}

// Each entry alone, with what the device already holds: how it is counted.
TEST_F(LegacyIndexTest, EntriesRefusedOrAlreadySettledAreCountedAsTheyShould) {
  const Bytes other = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  const Bytes own = p2p::PeerId::from_public_key(identity.public_key()).to_bytes();
  // A chat that is accepted as it stands (the "chat created" row). The refused variants are copies
  // with one field broken, so the refusal can be pinned on that field.
  const core::ChatEntry chat{.chat_id = Bytes(16, 0x01),
                             .chat_key = Bytes(32, 0x02),
                             .key_version = 1,
                             .peer = other,
                             .peer_pseudo = {},
                             .name = "Berta",
                             .state = 2,
                             .created_at = 1'690'000'000,
                             .via = 1,
                             .verified = false,
                             .created_by_me = true,
                             .via_group_name = {}};
  const std::string group_id = "c1b2c3d4e5f60718293a4b5c6d7e8f90";
  // Cuts the key from 32 bytes to 31.
  const auto short_key_chat = [&] { auto c = chat; c.chat_key.pop_back(); return c; }();
  const auto no_via_chat = [&] { auto c = chat; c.via = 0; return c; }();
  struct Case {
    const char* what;
    core::IndexV1 index;
    std::vector<std::pair<std::string, std::string>> settings;
    // A default summary is all zeros, so a row that expects `{}` demands an entry that is passed
    // over without being counted at all, not even as malformed.
    LegacyIndexSummary expected;
  };
  // The rows sit on the limits. A block made at 5 is dropped when the peer was unblocked at " 5 ":
  // the value is trimmed, and an equal time counts as later. All bits set is -1 as a signed time,
  // and is malformed. A name of 64 characters passes and one of 65 does not. `substr(1)` leaves 31
  // of the 32 id characters. The two link rows differ only in the kind, 3 against 2, and both are
  // refused.
  const Case cases[] = {
      {"own peer blocked", {.blocked = {{own, "Yo", 5}}}, {}, {}},
      {"unblocked since", {.blocked = {{other, "Ana", 5}}}, {{"pchat:unblocked:" + hex_encode(other), " 5 "}}, {}},
      {"blocked at -1", {.blocked = {{other, "Ana", ~std::uint64_t{0}}}}, {}, {.malformed = 1}},
      {"name of 65", {.blocked = {{other, std::string(65, 'a'), 5}}}, {}, {.malformed = 1}},
      {"blocked", {.blocked = {{other, std::string(64, 'a'), 5}}}, {}, {.new_blocks = 1}},
      {"chat key of 31 bytes", {.chats = {short_key_chat}}, {}, {.malformed = 1}},
      {"chat via 0", {.chats = {no_via_chat}}, {}, {.malformed = 1}},
      {"chat created", {.chats = {chat}}, {}, {.new_chats = 1}},
      {"group left", {.groups = {{group_id, Bytes(32, 0x05), 1, "G", "", 0}}},
       {{"pchat:left_groups", "[\"" + group_id + "\"]"}}, {.skipped_groups = 1}},
      {"group id of 31", {.groups = {{group_id.substr(1), Bytes(32, 0x05), 1, "G", "", 0}}}, {}, {.malformed = 1}},
      {"link of kind 3", {.link_tokens = {{Bytes(16, 0x07), 3, 0, 0, false, 1, false}}}, {}, {.malformed = 1}},
      {"link not of its number", {.link_tokens = {{Bytes(16, 0x07), 2, 0, 0, false, 1, false}}}, {}, {.malformed = 1}},
  };
  for (const auto& c : cases) {
    // Each case needs its own device: "unblocked since" and "blocked" use the same peer, and the
    // setting left by the first would swallow the block of the second.
    auto& device = this->device();
    for (const auto& [key, value] : c.settings) ASSERT_TRUE(core::set_config(*device.store, key, value));
    // The switch as it stands here (allowed), so that only the entry counts.
    auto index = c.index;
    index.allow_from_groups = true;
    EXPECT_EQ(run(apply_legacy_index(device.service, index)), c.expected) << c.what;
  }
}

// A deletion of the switch in the account is a later choice than the index's.
TEST_F(LegacyIndexTest, RequestSwitchIsTakenOnlyWhenTheAccountHasNoRecordOfIt) {
  for (const bool deleted : {false, true}) {
    auto& device = this->device();
    // Both rounds start at "0" while the index says true, so taking the index's value is visible
    // as "1".
    ASSERT_TRUE(core::set_config(*device.store, "pchat:allow_from_groups", "0"));
    if (deleted) {
      // Writing an empty optional leaves a deletion record, which is not the same as having no
      // record.
      ASSERT_TRUE(device.service->account_replica().write("set/allow_from_groups", std::nullopt));
    }
    const auto summary = run(apply_legacy_index(device.service, core::IndexV1{.allow_from_groups = true}));
    // Without a record the switch goes from "0" to "1" and is reported as changed; with the
    // deletion it stays "0" and nothing is reported.
    EXPECT_EQ(summary.allow_changed, !deleted);
    EXPECT_EQ(device.config("pchat:allow_from_groups"), deleted ? "0" : "1");
  }
}

TEST(LegacyIndexProgress, SettingValuesRead) {
  using P = LegacyIndexProgress;
  struct Case {
    std::optional<std::string> value;
    std::size_t state;  // index in P::state
    // Compared only for state 2; the other rows leave it at its default.
    NoListRecord record{};
  };
  // Only the first piece is essential; the others fall back. "sin-lista:100" gives count 1 and
  // last check 100. Spaces around a piece and a leading sign are accepted. In "-5:+3:x" the
  // unreadable last check becomes the first one, -5. The count 99999999999 does not fit, so it
  // becomes 1, while the 150 after it is still used.
  const Case cases[] = {
      {std::nullopt, 0},
      {"reintentar", 1},
      {"1", 3},
      {"otra cosa", 3},
      {"sin-lista:", 3},            // no first piece
      {"sin-lista:ayer:2:5", 3},    // a first piece that is no number counts as done
      {"sin-lista:100", 2, {100, 1, 100}},
      {"sin-lista: 100 : 7 : 200 ", 2, {100, 7, 200}},
      {"sin-lista:-5:+3:x", 2, {-5, 3, -5}},
      {"sin-lista:100:99999999999:150", 2, {100, 1, 150}},
  };
  for (const auto& c : cases) {
    const P progress = read_legacy_index_progress(c.value);
    EXPECT_EQ(progress.state.index(), c.state) << c.value.value_or("(absent)");
    if (c.state == 2) {
      EXPECT_EQ(std::get<NoListRecord>(progress.state), c.record) << *c.value;
    }
  }
}

TEST(LegacyIndexProgress, NoListChecksCountOncePerSixHoursAndGiveUpAfterDays) {
  constexpr std::int64_t start = 1'700'000'000;
  struct Case {
    std::optional<NoListRecord> record;
    std::int64_t now;
    std::string value;
    bool gave_up;
  };
  // 21'600 s are six hours: at 21'599 the record comes back unchanged, one second later the count
  // goes to 2 and the last check moves. 259'200 s are three days: a record begun at `start` gives
  // up with "1", while one begun a second later is 259'199 s old and only counts its fourth check.
  // A count of 0 is raised at once, without waiting for the six hours.
  const Case cases[] = {
      {std::nullopt, start, "sin-lista:1700000000:1:1700000000", false},
      {NoListRecord{start, 1, start}, start + 21'599, "sin-lista:1700000000:1:1700000000", false},
      {NoListRecord{start, 1, start}, start + 21'600, "sin-lista:1700000000:2:1700021600", false},
      {NoListRecord{start, 3, start + 237'600}, start + 259'200, "1", true},
      {NoListRecord{start + 1, 3, start + 237'600}, start + 259'200, "sin-lista:1700000001:4:1700259200", false},
      {NoListRecord{start, 0, start}, start + 1, "sin-lista:1700000000:1:1700000001", false},
  };
  for (const auto& c : cases) {
    const auto step = no_list_step(c.record, c.now);
    EXPECT_EQ(step.value, c.value) << c.now - start;
    EXPECT_EQ(step.gave_up, c.gave_up) << c.now - start;
    // Only a step taken without an earlier record is the first.
    EXPECT_EQ(step.first, !c.record.has_value());
  }
}

}  // namespace
}  // namespace corvetail::app::pchat
