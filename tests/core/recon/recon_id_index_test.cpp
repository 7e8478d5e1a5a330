/*
 * Compares the sums and fingerprints an index gives for a run of a sorted list with those worked
 * out afresh from the same items, and counts how many ids it hashes to do so. A run has to be
 * prepared over the current list before it is asked for, and an index carries its ids from one
 * prepare to the next, even when the list has changed. The last test drives a whole session
 * between two sides, each with its own index, to show that this reuse holds across rounds.
 */
#include "core/recon/recon_id_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/recon/recon_engine.hpp"

namespace corvetail::core {
namespace {

const ReconKey kIndexKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

ReconItem index_item(std::uint64_t stamp, std::string_view id) { return {stamp, to_bytes(id)}; }

// Stamps that clash and ids that are prefixes of each other, so that bounds fall between
// items of one stamp.
const std::vector<ReconItem> kIndexed = {
    index_item(1, "a"),  index_item(1, "ab"), index_item(1, "b"),  index_item(2, "a"),
    index_item(5, "x"),  index_item(5, "xa"), index_item(5, "xb"), index_item(7, "m"),
    index_item(9, "q"),  index_item(9, "qq"),
};

// Shared by every index and session built with counted_item_id, so a test clears it just before
// the part it measures.
std::uint64_t g_ids_hashed = 0;

ReconItemId counted_item_id(const ReconKey& key, const ReconItem& item) {
  ++g_ids_hashed;
  return recon_item_id(key, item);
}

/// Ids near 2^256, so that sums of a few wrap.
ReconItemId huge_item_id(const ReconKey&, const ReconItem& item) {
  // Byte 0 is the lowest, so an item whose id starts with 'a' (0x61) gets 2^256 - 159, and adding
  // two such ids already wraps. The item's id must not be empty, because front() needs a first
  // byte.
  ReconItemId id;
  id.fill(0xFF);
  id[0] = item.id.front();
  return id;
}

/// The items of `items` in [lower, upper), found by looking at every one.
std::vector<ReconItem> scanned(const std::vector<ReconItem>& items, const ReconBound& lower, const ReconBound& upper) {
  std::vector<ReconItem> out;
  for (const auto& item : items) {
    // The lower bound is inclusive and the upper one exclusive, the same half-open range that
    // items_below yields as a pair of positions.
    if (compare(lower, item) <= 0 && below(item, upper)) out.push_back(item);
  }
  return out;
}

TEST(ReconIdIndex, RangeSumsAgreeWithHashingTheRange) {
  const struct {
    const char* name;
    ReconBound lower, upper;
    std::size_t expected;
  } cases[] = {
      {"whole", ReconBound::at(0), ReconBound::infinity(), 10},
      {"empty below everything", ReconBound::at(0), ReconBound::at(1), 0},
      {"single first", ReconBound::at(0), ReconBound::at(1, to_bytes("ab")), 1},
      {"a prefix bound takes the shorter id only", ReconBound::at(1, to_bytes("a")), ReconBound::at(1, to_bytes("ab")), 1},
      {"one stamp", ReconBound::at(1), ReconBound::at(2), 3},
      {"empty in the middle", ReconBound::at(3), ReconBound::at(5), 0},
      {"an upper bound equal to an item leaves it out", ReconBound::at(5, to_bytes("x")), ReconBound::at(5, to_bytes("xb")), 2},
      {"single last", ReconBound::at(9, to_bytes("qq")), ReconBound::infinity(), 1},
      {"up to infinity", ReconBound::at(7), ReconBound::infinity(), 3},
      {"empty past the end", ReconBound::at(10), ReconBound::infinity(), 0},
  };
  // Real ids check ordinary sums; the huge ones make the subtraction of prefix sums work across a
  // wrap.
  for (const ReconItemIdFn item_id : {ReconItemIdFn{recon_item_id}, ReconItemIdFn{huge_item_id}}) {
    // One index prepared over everything, one only over each run as it is asked.
    ReconIdIndex whole(kIndexKey, item_id);
    whole.prepare(kIndexed, ReconRun{0, kIndexed.size()});
    ReconIdIndex lazy(kIndexKey, item_id);
    for (const auto& c : cases) {
      // The number of items below a bound is also the position of the first item not below it. For
      // the bounds (5, "x") and (5, "xb") this gives 4 and 6, so the run holds the two items "x"
      // and "xa".
      const std::size_t begin = items_below(kIndexed, c.lower);
      const std::size_t end = items_below(kIndexed, c.upper);
      const auto expected = scanned(kIndexed, c.lower, c.upper);
      ASSERT_EQ(end - begin, c.expected) << c.name;
      ASSERT_EQ(std::vector<ReconItem>(kIndexed.begin() + begin, kIndexed.begin() + end), expected) << c.name;
      // The lazy index must be prepared for this run before sum is called; ids from earlier cases
      // may already be in it.
      lazy.prepare(kIndexed, ReconRun{begin, end});
      const ReconAccumulator sum = recon_accumulate(kIndexKey, expected, item_id);
      EXPECT_EQ(whole.sum(begin, end), sum) << c.name;
      EXPECT_EQ(lazy.sum(begin, end), sum) << c.name;
      EXPECT_EQ(whole.fingerprint(begin, end), recon_fingerprint_of_items(kIndexKey, expected, item_id)) << c.name;
    }
  }
}

TEST(ReconIdIndex, RunsPreparedApartStayExact) {
  ReconIdIndex ids(kIndexKey, recon_item_id);
  // Later runs hashed in front of earlier ones move every prefix above them.
  ids.prepare(kIndexed, ReconRun{6, 9});
  ids.prepare(kIndexed, std::vector<ReconRun>{{2, 4}, {0, 1}});
  // The run 7 to 8 was not prepared by itself but lies inside 6 to 9, so its answer must come from
  // the difference of sums within that larger run.
  for (const ReconRun run : {ReconRun{6, 9}, ReconRun{2, 4}, ReconRun{0, 1}, ReconRun{7, 8}}) {
    const auto part = std::span(kIndexed).subspan(run.begin, run.end - run.begin);
    EXPECT_EQ(ids.fingerprint(run.begin, run.end), recon_fingerprint_of_items(kIndexKey, part)) << run.begin;
  }
}

TEST(ReconIdIndex, AChangedListKeepsTheIdsOfItemsStillThere) {
  const struct {
    const char* name;
    std::vector<ReconItem> next;
    std::uint64_t hashed;  // ids hashed for the new list
  } cases[] = {
      {"unchanged", kIndexed, 0},
      {"one gained in the middle", [] {
         auto next = kIndexed;
         next.insert(next.begin() + 4, index_item(3, "new"));
         return next;
       }(), 1},
      {"first and last lost", std::vector<ReconItem>(kIndexed.begin() + 1, kIndexed.end() - 1), 0},
      {"one replaced in place", [] {
         auto next = kIndexed;
         next[5] = index_item(5, "xab");
         return next;
       }(), 1},
      {"emptied", {}, 0},
  };
  for (const auto& c : cases) {
    ReconIdIndex ids(kIndexKey, counted_item_id);
    ids.prepare(kIndexed, ReconRun{0, kIndexed.size()});
    // Cleared after the first prepare, so that what is counted below is the cost of moving to the
    // new list alone.
    g_ids_hashed = 0;
    ids.prepare(c.next, ReconRun{0, c.next.size()});
    EXPECT_EQ(g_ids_hashed, c.hashed) << c.name;
    // Asks for every suffix, ending with the empty one, so a prefix sum left stale at any position
    // would show.
    for (std::size_t begin = 0; begin <= c.next.size(); ++begin) {
      const auto rest = std::span(c.next).subspan(begin);
      EXPECT_EQ(ids.fingerprint(begin, c.next.size()), recon_fingerprint_of_items(kIndexKey, rest)) << c.name << begin;
    }
  }
}

TEST(ReconIdIndex, AChangeOutsideTheAskedRunIsFoundWhenItIsAsked) {
  ReconIdIndex ids(kIndexKey, recon_item_id);
  ids.prepare(kIndexed, ReconRun{0, kIndexed.size()});
  auto next = kIndexed;
  next[8] = index_item(9, "p");
  // Position 8 has changed, but this run stops at 4. The index must not take the old id for the
  // new item when the later run reaches it.
  ids.prepare(next, ReconRun{0, 4});
  EXPECT_EQ(ids.fingerprint(0, 4), recon_fingerprint_of_items(kIndexKey, std::span(next).first(4)));
  ids.prepare(next, ReconRun{7, 10});
  EXPECT_EQ(ids.fingerprint(7, 10), recon_fingerprint_of_items(kIndexKey, std::span(next).subspan(7)));
}

TEST(ReconIdIndex, ASessionHashesEachItemOnce) {
  // 20,000 items with 1 % missing on one side or the other: many rounds, many splits.
  std::mt19937_64 random(5);
  std::vector<ReconItem> mine, theirs;
  for (std::size_t i = 0; i < 20'000; ++i) {
    // Three consecutive items share a stamp, so splits can also fall between ids of one stamp.
    ReconItem item{1'000 + i / 3, to_bytes("id" + std::to_string(random()))};
    // A draw of 0 drops the item from one side and 1 from the other, about 0.5 % each; no item is
    // missing from both.
    const auto draw = random() % 200;
    if (draw != 0) mine.push_back(item);
    if (draw != 1) theirs.push_back(std::move(item));
  }
  std::sort(mine.begin(), mine.end());
  std::sort(theirs.begin(), theirs.end());
  const ReconLimits limits{4'096, 4'096, 1'000};
  auto session = *ReconSession::create(kIndexKey, limits, true, counted_item_id);
  // Lives outside the loop: an index made anew for each request would have to hash its items
  // again.
  ReconIdIndex responder(kIndexKey, counted_item_id);
  std::uint64_t requester_hashed = 0, responder_hashed = 0;
  g_ids_hashed = 0;
  std::optional<Bytes> request = *session.start_session(mine);
  while (request) {
    // Both sides count in the same global, so it is read and zeroed at each change of turn. Here
    // it holds what start_session hashed or, in later rounds, what handle_reply hashed.
    requester_hashed += std::exchange(g_ids_hashed, 0);
    auto reply = respond(theirs, responder, true, *request, limits);
    ASSERT_TRUE(reply) << reply.error().display();
    responder_hashed += std::exchange(g_ids_hashed, 0);
    auto next = session.handle_reply(mine, *reply);
    ASSERT_TRUE(next) << next.error().display();
    request = std::move(*next);
  }
  // The handle_reply that ended the loop may have hashed too, and no later turn collects that.
  requester_hashed += g_ids_hashed;
  EXPECT_EQ(session.state(), SessionState::Done);
  EXPECT_GT(session.rounds(), 3u);
  // Each list falls short of 20,000 by the items dropped from it. With 19,900 and 19,905 items,
  // the session would have to report 100 + 95 = 195 differences.
  EXPECT_EQ(session.need().size() + session.peer_lacks().size(), 20'000 * 2 - mine.size() - theirs.size());
  EXPECT_EQ(requester_hashed, mine.size());
  EXPECT_EQ(responder_hashed, theirs.size());
}

}  // namespace
}  // namespace corvetail::core
