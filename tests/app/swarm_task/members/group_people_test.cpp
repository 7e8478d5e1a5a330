// The people of a group as the network task asks for them: the store's word (tied rows, a keyed
// group's creator, the peers that proved its key, the untied rows seen), read on the blocking
// pool and answered from memory, made-up group ids costing a small read at most and pushing no
// group out, a reader's proof of the key making it a member here and in the store, and the
// node's own proof read on the spot once.
#include "app/swarm_task/members/group_people.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "core/crypto/group_key_text.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

const std::string kKeyHex(64, 'a');

core::MemberProofKey proof_key_of(const std::string& key_hex) {
  return core::member_proof_key(*core::parse_group_key(key_hex));
}

Bytes proof_by(const p2p::PeerId& peer, const std::string& group_id, const std::string& key_hex = kKeyHex) {
  const auto proof = core::member_proof(proof_key_of(key_hex), group_id, peer.to_bytes());
  return Bytes(proof.begin(), proof.end());
}

// The blocking pool as a queue the test empties when it chooses.
struct Pool {
  std::deque<std::function<void()>> jobs;
  std::function<void(std::function<void()>)> spawn() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  std::size_t run() {
    std::size_t ran = 0;
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
      ++ran;
    }
    return ran;
  }
};

class GroupPeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    ASSERT_TRUE(core::upsert_group(*store, core::testing::proven_group("Grupo", creator.to_bytes())));
    ASSERT_TRUE(core::record_group_members(*store, g, {{tied.to_base58(), true}, {untied.to_base58(), false}}, 1000));
  }

  std::shared_ptr<GroupPeopleBook> book_over_store() {
    return GroupPeopleBook::over(store, pool.spawn(), self, [] { return std::int64_t{5000}; }, timers);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  Pool pool;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  const p2p::PeerId tied = p2p::PeerId::random(), untied = p2p::PeerId::random();
  /// An id of the one form that proves a creator: an Ed25519 key's.
  const p2p::PeerId creator = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  const p2p::PeerId self = p2p::PeerId::random(), reader = p2p::PeerId::random();
  /// The group `creator` made, as its record proves.
  const std::string g = core::testing::proven_group("Grupo", creator.to_bytes()).id;
};

TEST_F(GroupPeopleTest, TheStoreSaysWhoIsAMemberAndWhoIsOnlySeen) {
  ASSERT_TRUE(core::record_group_members(*store, g, {{"no es un id", true}}, 1000));
  const core::KeyProof proven[] = {{reader.to_base58(), 1000}};
  ASSERT_TRUE(core::record_group_key_proofs(*store, g, proven, 1));
  EXPECT_EQ(read_group_people(*store, g), (GroupPeople{{tied}, {untied}}))
      << "without the key the record's creator is anybody's claim, and nobody proved a key";
  EXPECT_FALSE(read_group_record(*store, g)->key);
  ASSERT_TRUE(core::upsert_group_key(*store, g, kKeyHex, 1));
  EXPECT_EQ(read_group_people(*store, g), (GroupPeople{{creator, reader, tied}, {untied}}));
  core::Group claimed = core::testing::proven_group("Otro", creator.to_bytes());
  claimed.creator_peer_id = untied.to_bytes();  // a member's card naming itself
  ASSERT_TRUE(core::upsert_group(*store, claimed));
  ASSERT_TRUE(core::upsert_group_key(*store, claimed.id, kKeyHex, 1));
  EXPECT_TRUE(read_group_people(*store, claimed.id).members.empty())
      << "a keyed group's record naming a creator it does not prove";
  const auto record = read_group_record(*store, g);
  ASSERT_TRUE(record && record->key);
  EXPECT_EQ(record->key->version, 1u);
  const auto expected = proof_key_of(kKeyHex);
  EXPECT_TRUE(std::ranges::equal(record->key->key.bytes(), expected.bytes()));
  EXPECT_FALSE(read_group_record(*store, "nadie")) << "a group the store does not hold";
}

// A writer the group's rows prove a member is one before any sighting ties it, and so is one
// whose rows a page brings later, without waiting for the next reading; a private chat is read
// with the person it was made with and is no group the book lists.
TEST_F(GroupPeopleTest, AWriterIsAMemberAndAChatNamesItsPartner) {
  const auto writer = p2p::PeerId::random(), partner = p2p::PeerId::random();
  const auto write = [&](const p2p::PeerId& by, const std::string& id) {
    core::ChatMessage row;
    row.group_id = g;
    row.id = id;
    row.sender_peer_id = by.to_bytes();
    row.timestamp = 1000;
    row.text = "hola";
    row.seal = Bytes(96, 7);
    ASSERT_TRUE(core::insert_message(*store, row));
  };
  write(writer, "m1");
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = partner.to_bytes();
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  core::Group chat_group;
  chat_group.id = "chat";
  ASSERT_TRUE(core::upsert_group(*store, chat_group));

  auto book = book_over_store();
  book->load_all(timers->now());
  pool.run();
  EXPECT_TRUE(book->is_member(g, writer, timers->now()));
  EXPECT_FALSE(book->partner_of(g, timers->now())) << "a group";
  EXPECT_EQ(book->partner_of("chat", timers->now()), partner);
  EXPECT_EQ(book->groups_held(), std::vector<std::string>{g});

  const auto newcomer = p2p::PeerId::random(), later = p2p::PeerId::random();
  write(newcomer, "m2");
  book->rows_stored(g, {writer}, timers->now());
  EXPECT_TRUE(pool.jobs.empty()) << "a member's rows change nothing";
  book->rows_stored(g, {writer, newcomer}, timers->now());
  // The next page's rows come while the group is read: that reading may have read before them.
  book->rows_stored(g, {later}, timers->now());
  EXPECT_EQ(pool.jobs.size(), 1u) << "one reading at a time";
  EXPECT_FALSE(book->is_member(g, newcomer, timers->now()));
  pool.jobs.front()();
  pool.jobs.pop_front();
  EXPECT_TRUE(book->is_member(g, newcomer, timers->now()));
  write(later, "m3");
  EXPECT_EQ(pool.run(), 1u) << "read once more for the rows that came while it was read";
  EXPECT_TRUE(book->is_member(g, later, timers->now()));
}

// Every answer comes from memory; the store is read only by the pool's jobs, and what was read
// is answered while it is read again.
TEST_F(GroupPeopleTest, TheNetworkTaskNeverReadsTheStore) {
  int reads = 0;
  GroupPeopleSources sources;
  sources.read = [&](const std::string& id) {
    ++reads;
    return read_group_record(*store, id);
  };
  sources.spawn = pool.spawn();
  auto book = std::make_shared<GroupPeopleBook>(std::move(sources));
  EXPECT_FALSE(book->is_member(g, tied, timers->now())) << "not read yet: nobody";
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(pool.run(), 1u);
  EXPECT_TRUE(book->is_member(g, tied, timers->now()));
  EXPECT_TRUE(book->of(g, timers->now()).seen.contains(untied));

  ASSERT_TRUE(core::settle_group_member_ties(*store, g, {}));
  timers->advance(std::chrono::seconds(29));
  EXPECT_TRUE(book->is_member(g, tied, timers->now()));
  EXPECT_TRUE(pool.jobs.empty()) << "read 29 s ago: kept";
  timers->advance(std::chrono::seconds(1));
  EXPECT_TRUE(book->is_member(g, tied, timers->now())) << "30 s on: the last reading while it is read again";
  EXPECT_TRUE(book->is_member(g, tied, timers->now()));
  EXPECT_EQ(pool.run(), 1u) << "one reading however often it is asked";
  EXPECT_FALSE(book->is_member(g, tied, timers->now()));
  EXPECT_EQ(reads, 2);
}

// Requests about made-up groups, each id fresh: a few small reads under way at a time, each id
// read once at most, nothing kept for them, the real group neither read again nor pushed out,
// and an id found absent not read again for 30 s.
TEST_F(GroupPeopleTest, MadeUpGroupIdsCostASmallReadAtMostAndPushNoGroupOut) {
  int reads_of_g = 0;
  GroupPeopleSources sources;
  sources.read = [&](const std::string& id) {
    reads_of_g += id == g;
    return read_group_record(*store, id);
  };
  sources.list = [this] { return std::vector<std::string>{g}; };
  sources.spawn = pool.spawn();
  auto book = std::make_shared<GroupPeopleBook>(std::move(sources));
  book->load_all(timers->now());
  pool.run();
  ASSERT_TRUE(book->is_member(g, tied, timers->now()));

  for (int i = 0; i < 2000; ++i) {
    const auto id = "falso-" + std::to_string(i);
    EXPECT_FALSE(book->is_member(id, tied, timers->now()));
    EXPECT_FALSE(book->proves(id, reader, proof_by(reader, id), timers->now()));
  }
  EXPECT_EQ(pool.run(), GroupPeopleBook::kProbes) << "while the pool is busy, a few reads wait and no more";

  std::size_t read = 0;
  for (std::size_t i = 0; i < 4 * GroupPeopleBook::kGroups; ++i) {
    EXPECT_FALSE(book->holds("otro-" + std::to_string(i), timers->now()));
    read += pool.run();
  }
  EXPECT_EQ(read, 4 * GroupPeopleBook::kGroups) << "one small read each";
  const auto last = "otro-" + std::to_string(4 * GroupPeopleBook::kGroups - 1);
  for (int i = 0; i < 10; ++i) (void)book->holds(last, timers->now());
  EXPECT_TRUE(pool.jobs.empty()) << "found absent: not looked for again";
  EXPECT_TRUE(book->is_member(g, tied, timers->now())) << "the real group kept its place";
  EXPECT_TRUE(pool.jobs.empty());
  EXPECT_EQ(reads_of_g, 1) << "and was not read again";
}

// A group the node creates or joins while it runs is read when the node announces it, before a
// member asks; a reading that came before the group was stored leaves no "absent" behind.
TEST_F(GroupPeopleTest, AGroupTheNodeTakesUpIsReadBeforeItsMembersAsk) {
  auto book = book_over_store();
  book->load("nueva", timers->now());
  pool.run();
  core::Group joined;
  joined.id = "nueva";
  ASSERT_TRUE(core::upsert_group(*store, joined));
  ASSERT_TRUE(core::upsert_group_key(*store, "nueva", kKeyHex, 1));
  book->load("nueva", timers->now());
  pool.run();
  EXPECT_TRUE(book->proves("nueva", reader, proof_by(reader, "nueva"), timers->now()))
      << "the first proof a member shows checks";

  core::Group later;
  later.id = "luego";
  book->load("luego", timers->now());
  pool.run();
  ASSERT_TRUE(core::upsert_group(*store, later));
  EXPECT_FALSE(book->holds("luego", timers->now()));
  pool.run();
  EXPECT_TRUE(book->holds("luego", timers->now())) << "looked for at the first question";
}

// The reader who never wrote proves it holds the key: a member at once, recorded in the store so
// that it is one after a restart; no other peer can use its proof, and once the group's key moved
// on a proof of the earlier key checks no more, and one made more than a month ago (this book's
// clock reads 5,000 s past the epoch) counts no more.
TEST_F(GroupPeopleTest, AProofOfTheKeyMakesAMemberHereAndInTheStore) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, kKeyHex, 1));
  auto book = book_over_store();
  book->load_all(timers->now());
  pool.run();
  std::vector<p2p::PeerId> told;
  book->on_proved([&](const std::string&, const p2p::PeerId& peer) { told.push_back(peer); });
  const auto other = p2p::PeerId::random();
  struct Case {
    const char* why;
    p2p::PeerId asker;
    Bytes proof;
  };
  const Case refused[] = {
      {"another peer's proof", other, proof_by(reader, g)},
      {"a proof for another group", reader, proof_by(reader, "h")},
      {"a proof with another key", reader, proof_by(reader, g, std::string(64, 'b'))},
      {"a proof cut short", reader, Bytes(16, 1)},
      {"no proof", reader, {}},
  };
  for (const auto& c : refused) EXPECT_FALSE(book->proves(g, c.asker, c.proof, timers->now())) << c.why;
  EXPECT_FALSE(book->is_member(g, reader, timers->now()));
  EXPECT_TRUE(pool.jobs.empty()) << "nothing to record";

  EXPECT_TRUE(book->proves(g, reader, proof_by(reader, g), timers->now()));
  EXPECT_TRUE(book->is_member(g, reader, timers->now())) << "a member at once";
  EXPECT_FALSE(book->of(g, timers->now()).seen.contains(reader));
  EXPECT_TRUE(book->proves(g, reader, proof_by(reader, g), timers->now()));
  EXPECT_EQ(pool.run(), 1u) << "recorded once";
  EXPECT_EQ(core::group_key_provers(*store, g).value(), std::vector<std::string>{reader.to_base58()});
  // Told each time, as someone who left shows itself back by a proof after its leave.
  EXPECT_EQ(told, (std::vector{reader, reader})) << "only the proofs that checked";

  auto next_run = book_over_store();
  next_run->load_all(timers->now());
  pool.run();
  EXPECT_TRUE(next_run->is_member(g, reader, timers->now())) << "proven yesterday, a member today";

  ASSERT_TRUE(core::upsert_group_key(*store, g, std::string(64, 'c'), 2));
  timers->advance(GroupPeopleBook::kKeep);
  (void)book->is_member(g, reader, timers->now());
  pool.run();
  EXPECT_FALSE(book->is_member(g, reader, timers->now())) << "the key moved on";
  EXPECT_FALSE(book->proves(g, reader, proof_by(reader, g), timers->now()));
  EXPECT_TRUE(book->proves(g, reader, proof_by(reader, g, std::string(64, 'c')), timers->now()));
}

// A key holder scripting fresh peer ids, each proving once: the group gains kProvenKept of them
// as members at most, here and in the store, written together rather than one transaction each,
// while the members the store names stay, and so does a reader proven before them: the fresh
// ids push out only each other.
TEST_F(GroupPeopleTest, FiftyThousandFreshPeerIdsProvingOnceGainAFewHundredMembersAtMost) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, kKeyHex, 1));
  auto book = book_over_store();
  book->load_all(timers->now());
  pool.run();
  ASSERT_TRUE(book->proves(g, reader, proof_by(reader, g), timers->now()));
  constexpr int kFresh = 50000;
  std::vector<p2p::PeerId> fresh;
  for (int n = 0; n < kFresh; ++n) {
    fresh.push_back(p2p::PeerId::random());
    ASSERT_TRUE(book->proves(g, fresh.back(), proof_by(fresh.back(), g), timers->now()));
    if (n % 1000 == 999) timers->advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pool.jobs.size(), 1u) << "one write for all the proofs that came while none ran";
  const auto people = book->of(g, timers->now());
  EXPECT_LE(people.members.size(), GroupPeopleBook::kProvenKept + 2);
  EXPECT_TRUE(people.members.contains(tied) && people.members.contains(creator));
  EXPECT_TRUE(book->is_member(g, reader, timers->now())) << "the reader, proven before them";
  EXPECT_TRUE(book->is_member(g, fresh.back(), timers->now())) << "the latest one";
  EXPECT_FALSE(book->is_member(g, fresh[kFresh - 2], timers->now())) << "the one before it gave way";
  pool.run();
  const auto provers = core::group_key_provers(*store, g).value();
  EXPECT_LE(provers.size(), GroupPeopleBook::kProvenKept);
  EXPECT_TRUE(std::ranges::binary_search(provers, reader.to_base58())) << "the reader, in the store too";
}

// The node's own requests carry its proof from the first one on: the key of a group the book has
// not read is read on the spot, once.
TEST_F(GroupPeopleTest, TheNodesOwnProofIsThereFromItsFirstRequest) {
  ASSERT_TRUE(core::upsert_group_key(*store, g, kKeyHex, 1));
  int key_reads = 0;
  GroupPeopleSources sources;
  sources.read = [&](const std::string& id) { return read_group_record(*store, id); };
  sources.read_key = [&](const std::string& id) {
    ++key_reads;
    return core::group_proof_key(*store, id);
  };
  sources.spawn = pool.spawn();
  sources.own_peer = self;
  auto book = std::make_shared<GroupPeopleBook>(std::move(sources));
  EXPECT_EQ(book->own_proof(g, timers->now()), proof_by(self, g));
  EXPECT_EQ(key_reads, 1);
  EXPECT_EQ(book->own_proof(g, timers->now()), proof_by(self, g));
  pool.run();
  EXPECT_EQ(book->own_proof(g, timers->now()), proof_by(self, g));
  EXPECT_EQ(key_reads, 1) << "read on the spot once";

  core::Group open;
  open.id = "sin-clave";
  ASSERT_TRUE(core::upsert_group(*store, open));
  EXPECT_TRUE(book->own_proof("sin-clave", timers->now()).empty()) << "a group without a key: no proof";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
