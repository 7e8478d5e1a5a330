// Whether a group member can be asked for a chat: the contact-slot lookup against scripted
// nodes, the words it comes to, and the process-wide cache of those words.
#include "app/pchat/links/contact_status.hpp"

#include <gtest/gtest.h>

#include "app/pchat/delivery_record_check.hpp"
#include "app/pchat/requests/contact_lookup.hpp"
#include "core/crypto/pchat_contact_slot.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/records/pchat_samples.hpp"

namespace corvetail::app::pchat {
namespace {

namespace samples = core::pchat_samples;

constexpr std::int64_t kStatusNow = 1'700'000'000;
constexpr std::array<std::uint8_t, 32> kGroupKey = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                    0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                    0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
// The only 404 body that counts as a node saying the slot is absent. A 404 with another body is
// treated as no answer.
const std::string kNotFound = R"({"error":"not_found"})";

// Polls once, which is enough because the scripted nodes reply within the poll. A task that is
// still waiting fails the expectation and yields an empty value instead of hanging the test.
template <class T>
T finished(p2p::Task<T> task) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = task.poll(cx);
  EXPECT_TRUE(polled.is_ready());
  return polled.is_ready() ? polled.take() : T{};
}

// Stores one group with its key and plays a member whose signing key the test holds, so it can
// produce real slot records. The nodes serve these, and status asks the question a screen would
// ask, through a cache each test can replace.
struct ContactStatus : ::testing::Test, testing::ServiceFixture {
  ContactStatus() {
    env->now = kStatusNow;
    core::Group group;
    group.id = "g";
    EXPECT_TRUE(core::upsert_group(*store, group));
    EXPECT_TRUE(core::upsert_group_key(*store, "g", hex_encode(kGroupKey), 1));
  }
  /// A node's answer holding the member's slot record of that epoch and time.
  std::string slot_answer(std::uint8_t slot, std::uint32_t epoch, std::uint64_t ts) const {
    core::DeliveryRecordV1 record = samples::delivery();
    record.peer = member_peer;
    record.epoch = epoch;
    record.ts = ts;
    // Signing comes after the peer, epoch and time are set, because the signature has to match the
    // final record.
    EXPECT_TRUE(core::sign_delivery_record(record, member));
    // The record is sealed for the address of the given slot, so it opens only where it is read at
    // that same slot.
    auto sealed = core::seal_contact_slot(kGroupKey, member_peer, core::contact_slot_address(kGroupKey, member_peer, slot), record);
    EXPECT_TRUE(sealed);
    return R"({"blob":")" + base64url_encode(sealed ? *sealed : Bytes{}) + R"("})";
  }
  /// Each node's answers for slots 0 to 3 in turn; an empty text leaves that call silent.
  void slots(const std::string& node, const std::array<std::pair<std::uint16_t, std::string>, 4>& answers) {
    for (const auto& [status, body] : answers) {
      // It is the status 0 that makes a call silent; the body is then ignored.
      if (status == 0) nodes.silent(node);
      else nodes.answer(node, status, body);
    }
  }
  std::string status(std::string group_id, std::string peer_text) {
    return finished(contact_status(service, std::move(group_id), std::move(peer_text), *cache));
  }

  p2p::Keypair member = samples::keypair(0x4d);
  // The three members build on one another in this order, key, peer id and its text, so their
  // declarations must stay in it.
  Bytes member_peer = samples::peer_of(member);
  std::string member_text = p2p::PeerId::from_bytes(member_peer)->to_base58();
  std::unique_ptr<ContactStatusCache> cache = std::make_unique<ContactStatusCache>();
};

using Answers = std::array<std::pair<std::uint16_t, std::string>, 4>;

TEST_F(ContactStatus, TheNodesAnswersComeToOneWord) {
  const auto fresh = static_cast<std::uint64_t>(kStatusNow - 10);
  const Answers none{{{404, kNotFound}, {404, kNotFound}, {404, kNotFound}, {404, kNotFound}}};
  struct Case {
    const char* name;
    Answers first, second;
    std::string word;
  };
  // One usable record anywhere gives available. Only when every node says absent for every slot is
  // the word not_accepting. Silence, another 404, a record that is too old or one that does not
  // open leaves it unknown, because none of them proves that the member has no slot.
  const Case cases[] = {
      {"every slot absent everywhere", none, none, "not_accepting"},
      {"one node silent", none, {{{0, ""}, {0, ""}, {0, ""}, {0, ""}}}, "unknown"},
      {"every node silent", {{{0, ""}, {0, ""}, {0, ""}, {0, ""}}}, {{{0, ""}, {0, ""}, {0, ""}, {0, ""}}}, "unknown"},
      {"another 404 is no answer", {{{404, "{}"}, {404, "{}"}, {404, "{}"}, {404, "{}"}}}, none, "unknown"},
      {"a record in slot 2", none, {{{404, kNotFound}, {404, kNotFound}, {200, slot_answer(2, 1, fresh)}, {404, kNotFound}}},
       "available"},
      {"exactly 120 days old", none,
       {{{200, slot_answer(0, 1, kStatusNow - kDeliveryRecordMaxAge)}, {404, kNotFound}, {404, kNotFound}, {404, kNotFound}}},
       "available"},
      {"older than 120 days", none,
       {{{200, slot_answer(0, 1, kStatusNow - kDeliveryRecordMaxAge - 1)}, {404, kNotFound}, {404, kNotFound}, {404, kNotFound}}},
       "unknown"},
      {"a slot sealed for slot 1 read at slot 0", none,
       {{{200, slot_answer(1, 1, fresh)}, {404, kNotFound}, {404, kNotFound}, {404, kNotFound}}}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case asks about the same group and member, so a kept cache would answer with the word
    // of the case before.
    cache = std::make_unique<ContactStatusCache>();
    // Answers left over from a case that did not use them all would otherwise be served first in
    // the next.
    nodes.answers.clear();
    offer_inboxes({"http://n0", "http://n1"});
    slots("http://n0", c.first);
    slots("http://n1", c.second);
    EXPECT_EQ(status("g", member_text), c.word);
  }
}

TEST_F(ContactStatus, TheHigherEpochWinsThenTheLaterTime) {
  const auto t = static_cast<std::uint64_t>(kStatusNow - 100);
  struct Case {
    const char* name;
    std::pair<std::uint32_t, std::uint64_t> slot0, slot3;
    std::pair<std::uint32_t, std::uint64_t> found;
  };
  // In the first case epoch 2 wins although its record is 50 seconds older. With equal epochs the
  // later time in slot 3 wins. On a full tie both records carry the same values, so the comparison
  // cannot tell which slot was taken.
  const Case cases[] = {
      {"higher epoch, older time", {2, t - 50}, {1, t}, {2, t - 50}},
      {"same epoch, later time", {1, t - 50}, {1, t}, {1, t}},
      {"full tie keeps the first", {1, t}, {1, t}, {1, t}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nodes.answers.clear();
    env->now += 1'000;
    offer_inboxes({"http://n0"});
    slots("http://n0", {{{200, slot_answer(0, c.slot0.first, c.slot0.second)}, {404, kNotFound}, {404, kNotFound},
                         {200, slot_answer(3, c.slot3.first, c.slot3.second)}}});
    // Calls the lookup directly, past the cache, because the word alone would not show which
    // record was chosen.
    auto found = finished(lookup_contact_slot(service, "g", member_peer));
    ASSERT_TRUE(std::holds_alternative<contact_lookup::Found>(found));
    const auto& record = std::get<contact_lookup::Found>(found).record;
    EXPECT_EQ(std::make_pair(record.epoch, record.ts), c.found);
  }
}

TEST_F(ContactStatus, WhatCannotBeLookedUpIsUnknown) {
  core::DirectChatRow chat;
  chat.chat_id = "pc";
  chat.peer = member_peer;
  chat.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  core::Group keyless;
  keyless.id = "sin-clave";
  ASSERT_TRUE(core::upsert_group(*store, keyless));
  offer_inboxes({"http://n0"});
  // The three ids fail for different reasons: pc is a direct chat and not a group, sin-clave is a
  // group without a key, and desconocido is not stored at all.
  for (const char* group : {"pc", "sin-clave", "desconocido"}) EXPECT_EQ(status(group, member_text), "unknown") << group;
  EXPECT_EQ(status("g", "abc"), "unknown");
  // All of this is settled from the store and the peer text, without asking a node.
  EXPECT_TRUE(nodes.calls.empty());
  // The three groups each leave an entry, so unknown is a word worth keeping.
  EXPECT_EQ(cache->size(), 3u) << "an unreadable peer id is not kept";

  env->relays.clear();
  service->forget_down_nodes();
  // The pair of g and this member was not asked about before in this test, so the word comes from
  // a lookup and not from the cache.
  EXPECT_EQ(status("g", member_text), "unknown") << "no node offers an inbox";
}

TEST_F(ContactStatus, KeptWordsAnswerWithinTheirLifetime) {
  offer_inboxes({"http://n0"});
  slots("http://n0", {{{404, kNotFound}, {404, kNotFound}, {404, kNotFound}, {404, kNotFound}}});
  EXPECT_EQ(status("g", member_text), "not_accepting");
  const auto asked = nodes.calls.size();
  // One second short of the lifetime the word still holds, and the count of calls shows that no
  // node was asked.
  env->now += kKnownStatusLifetime - 1;
  EXPECT_EQ(status("g", "  " + member_text + "\t"), "not_accepting") << "the same entry, blanks aside";
  EXPECT_EQ(nodes.calls.size(), asked);
  env->now += 1;
  // The four queued answers were used up by the first lookup, so the second one meets silence and
  // comes to unknown. A kept word would still read not_accepting.
  EXPECT_EQ(status("g", member_text), "unknown") << "at 300 s the nodes are asked again (and are silent now)";
  EXPECT_GT(nodes.calls.size(), asked);
}

TEST_F(ContactStatus, TheCacheKeepsEachWordForItsLifetimeAndAtMost4096Entries) {
  struct Case {
    std::string word;
    std::int64_t age;
    bool fresh;
  };
  // Unknown lives 30 seconds and the other words 300, each up to but not including the limit, so a
  // failed lookup is tried again much sooner. A negative age counts as stale, or a word kept
  // before the clock was set back could last far too long.
  const Case cases[] = {
      {"unknown", 0, true},          {"unknown", 29, true},          {"unknown", 30, false},
      {"available", 299, true},      {"available", 300, false},      {"not_accepting", 299, true},
      {"not_accepting", -1, false},  // kept at a time the clock went back from
  };
  for (const Case& c : cases) {
    ContactStatusCache kept;
    kept.remember({"g", "p"}, 1'000, c.word);
    EXPECT_EQ(kept.fresh_word({"g", "p"}, 1'000 + c.age).has_value(), c.fresh) << c.word << " " << c.age;
  }

  ContactStatusCache full;
  // Fills the cache exactly to its limit, so the next new entry is the one that forces room to be
  // made.
  for (std::size_t at = 0; at < kContactStatusCacheMax; ++at) full.remember({"g", std::to_string(at)}, 1'000, "available");
  full.remember({"g", "one more"}, 1'000, "available");
  // With nothing stale to remove, the cache is emptied and then takes the new entry. This keeps it
  // within its limit at the price of asking the nodes again.
  EXPECT_EQ(full.size(), 1u) << "every entry fresh: all go";

  ContactStatusCache mixed;
  for (std::size_t at = 0; at < kContactStatusCacheMax; ++at) {
    // The first ten entries are unknown. At time 1,100 they are 100 seconds old, past their 30,
    // while the available ones are still within their 300.
    mixed.remember({"g", std::to_string(at)}, 1'000, at < 10 ? "unknown" : "available");
  }
  mixed.remember({"g", "one more"}, 1'100, "available");
  // 4,096 entries less the 10 stale ones plus the new one make 4,087.
  EXPECT_EQ(mixed.size(), kContactStatusCacheMax - 10 + 1) << "only the stale ones go";
  // Entry 10 is the first one stored as available, right next to those removed, and must have kept
  // its word.
  EXPECT_EQ(mixed.fresh_word({"g", "10"}, 1'100), "available");
}

}  // namespace
}  // namespace corvetail::app::pchat
