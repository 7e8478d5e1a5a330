/*
 * Plays both ends of a reconciliation in one process: a ReconSession asks, respond() answers from
 * a plain item list, and the bytes pass straight between them. The requester opens with a
 * fingerprint of its whole list; the answer holds skips, item lists or further fingerprints, and
 * handle_reply then gives the next request, ends the session or fails it. The caller hands over
 * its items on each call, and both ends must use the same key. Single rounds pin thresholds and
 * errors, while whole sessions check that both stores reach the union.
 */
#include "core/recon/recon_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace corvetail::core {
namespace {

// Fingerprints are computed under this key, so session() and answer() share it; with two keys,
// equal lists would not be recognised as equal.
const ReconKey kKey = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const ReconLimits kLimits{};

// Stamps rise by one, which keeps the list sorted even though "m10" sorts before "m2" as bytes. A
// shorter list is a prefix of a longer one with the same first stamp, so numbered(100) is wholly
// contained in numbered(200).
std::vector<ReconItem> numbered(std::size_t count, std::uint64_t first_stamp = 1000) {
  std::vector<ReconItem> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back({first_stamp + i, to_bytes("m" + std::to_string(i))});
  return items;
}

// Dereferences the result of create unchecked, so the limits passed in must be valid ones. Tests
// of bad limits call create directly.
ReconSession session(bool learn_peer_lacks, const ReconLimits& limits = kLimits) {
  return *ReconSession::create(kKey, limits, learn_peer_lacks);
}

// Throws on a malformed message, so that the running test fails with the decoder's text instead of
// reading an empty result.
std::vector<ReconRange> decoded(const Bytes& message) {
  auto ranges = decode_range_set(message);
  if (!ranges) throw std::runtime_error(ranges.error().display());
  return *ranges;
}

// One responder turn. Nothing is kept between calls: the answer depends only on the arguments, so
// a test may change the items or limits from one round to the next.
Bytes answer(const std::vector<ReconItem>& items, const Bytes& request, bool want = false,
             const ReconLimits& limits = kLimits) {
  auto reply = respond(items, kKey, want, request, limits);
  if (!reply) throw std::runtime_error(reply.error().display());
  return *reply;
}

// ---- single rounds ------------------------------------------------------------------------

TEST(ReconEngine, TwoEmptyListsSettleInOneRound) {
  auto requester = session(false);
  const Bytes first = *requester.start_session({});
  // Algorithm, infinite bound, mode and a one-byte count around a 16-byte fingerprint. An empty
  // list is still announced, with count 0.
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(decoded(first), (std::vector<ReconRange>{ReconRange::summary(ReconBound::infinity(), 0,
                                                                         recon_fingerprint(kKey, {}, 0))}));
  const Bytes reply = answer({}, first);
  // Algorithm 1, bound infinity, mode Skip: the fingerprints agreed and there is nothing to
  // exchange.
  EXPECT_EQ(reply, (Bytes{1, 0, 0}));
  auto next = requester.handle_reply({}, reply);
  ASSERT_TRUE(next);
  // A good result without a message means the session has ended; an error would make next itself
  // false.
  EXPECT_FALSE(next->has_value());
  EXPECT_EQ(requester.state(), SessionState::Done);
  EXPECT_EQ(requester.rounds(), 1u);
  EXPECT_TRUE(requester.need().empty());
}

TEST(ReconEngine, AnEmptyRequesterIsSentEverything) {
  const auto theirs = numbered(40);
  auto requester = session(false);
  const Bytes reply = answer(theirs, *requester.start_session({}));
  const auto ranges = decoded(reply);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].items, theirs);  // more than 32, but the requester's count was 0
  ASSERT_TRUE(requester.handle_reply({}, reply));
  EXPECT_EQ(requester.state(), SessionState::Done);
  EXPECT_EQ(std::vector<ReconItem>(requester.need().begin(), requester.need().end()), theirs);
}

TEST(ReconEngine, AnEmptyResponderListsNothingOnlyWhenAsked) {
  const auto mine = numbered(10);
  for (const bool want : {true, false}) {
    auto requester = session(true);
    const Bytes reply = answer({}, *requester.start_session(mine), want);
    const auto ranges = decoded(reply);
    ASSERT_EQ(ranges.size(), 1u);
    // An empty list still says something: the responder holds nothing here, so the requester can
    // mark all ten of its items as lacking there. A Skip leaves it knowing nothing about them, and
    // peer_lacks stays empty.
    EXPECT_EQ(ranges[0].mode, want ? ReconMode::ItemList : ReconMode::Skip);
    ASSERT_TRUE(requester.handle_reply(mine, reply));
    EXPECT_EQ(requester.state(), SessionState::Done);
    EXPECT_EQ(requester.peer_lacks().size(), want ? mine.size() : 0u) << want;
  }
}

TEST(ReconEngine, ListsUpToThirtyTwoItemsAndSplitsAbove) {
  // One item is enough to make the requester's count non-zero; with an empty list the responder
  // would send everything whatever the count.
  const std::vector<ReconItem> mine = {{1, to_bytes("only-mine")}};
  for (const std::size_t count : {32u, 33u}) {
    auto requester = session(false);
    const auto ranges = decoded(answer(numbered(count), *requester.start_session(mine)));
    if (count == 32) {
      ASSERT_EQ(ranges.size(), 1u);
      EXPECT_EQ(ranges[0].items.size(), 32u);
    } else {
      ASSERT_EQ(ranges.size(), 16u);
      std::vector<std::uint64_t> counts;
      for (const auto& range : ranges) counts.push_back(range.count);
      // 33 = 16 * 2 + 1, and the one left over goes to the first part.
      EXPECT_EQ(counts, (std::vector<std::uint64_t>{3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    }
  }
}

TEST(ReconEngine, ResponderChecksLimitsSizeAndShape) {
  const Bytes request = *session(false).start_session(numbered(3));
  const struct {
    ReconLimits limits;
    std::string error;
  } bad_limits[] = {
      {{446, 262'144, 12}, "topes no válidos: tope de tamaño por debajo del mínimo"},
      {{262'144, 446, 12}, "topes no válidos: tope de tamaño por debajo del mínimo"},
      {{447, 447, 0}, "topes no válidos: tope de rondas 0"},
  };
  // Both ends apply the same checks with the same texts, so bad limits are caught before a message
  // is exchanged.
  for (const auto& c : bad_limits) {
    EXPECT_EQ(respond({}, kKey, false, request, c.limits).error().display(), c.error);
    EXPECT_EQ(ReconSession::create(kKey, c.limits, false).error().display(), c.error);
  }

  // A request of exactly max_request bytes is taken; one byte more is refused unread.
  std::vector<ReconRange> ranges;
  // Each of these takes 120 bytes: step 1, prefix length 1, prefix 100, mode 1, fingerprint 16,
  // count 1.
  for (std::uint64_t stamp = 1; stamp <= 3; ++stamp) {
    ranges.push_back(ReconRange::summary(ReconBound::at(stamp, Bytes(100, 'p')), 0, {}));
  }
  // The Skip is there to be stretched: its prefix can grow without touching the other ranges.
  ranges.push_back(ReconRange::skip(ReconBound::at(4)));
  ranges.push_back(ReconRange::summary(ReconBound::infinity(), 0, {}));
  const std::size_t base = encode_range_set(ranges).size();
  // The base is 1 + 3 * 120 + 3 + 19 = 383, so 64 bytes are added. The prefix length stays below
  // 128 and still takes one byte; otherwise the total would overshoot 447.
  ranges[3].upper.prefix.assign(447 - base, 'q');
  const Bytes exact = encode_range_set(ranges);
  ASSERT_EQ(exact.size(), 447u);
  const ReconLimits tight{447, 447, 12};
  EXPECT_TRUE(respond({}, kKey, false, exact, tight));
  Bytes longer = exact;
  longer.push_back(0);
  // The extra byte would also be a trailing byte, yet the error is the size, which shows that the
  // cap is checked before decoding.
  EXPECT_EQ(respond({}, kKey, false, longer, tight).error(), ReconError::too_large(448, 447));

  const Bytes listing = encode_range_set({ReconRange::listing(ReconBound::infinity(), numbered(1))});
  EXPECT_EQ(respond({}, kKey, false, listing, kLimits).error().display(),
            "mensaje mal formado: una petición no lleva listas");
  EXPECT_EQ(respond({}, kKey, false, Bytes{2}, kLimits).error().kind, ReconError::Kind::UnknownFingerprintAlgorithm);
}

TEST(ReconEngine, CallsOutOfTurn) {
  auto requester = session(false);
  // A call before the start is refused without failing the session: start_session still works
  // right after it.
  EXPECT_EQ(requester.handle_reply({}, Bytes{1, 0, 0}).error().display(),
            "llamada fuera de su momento: no hay ninguna petición en curso");
  ASSERT_TRUE(requester.start_session({}));
  EXPECT_EQ(requester.start_session({}).error().display(), "llamada fuera de su momento: la sesión ya empezó");
  // The refused second start leaves the pending request in place.
  EXPECT_EQ(requester.state(), SessionState::AwaitingReply);
}

TEST(ReconEngine, BadRepliesFailTheSession) {
  const ReconLimits tight{447, 447, 12};
  // The first reply is one byte over the cap; the second stops after the infinite bound, where the
  // mode should be.
  const struct {
    Bytes reply;
    std::string error;
  } cases[] = {
      {Bytes(448, 0), "mensaje de 448 bytes, el tope es 447"},
      {Bytes{1, 0}, "mensaje mal formado: mensaje truncado"},
  };
  for (const auto& c : cases) {
    auto requester = session(false, tight);
    ASSERT_TRUE(requester.start_session({}));
    EXPECT_EQ(requester.handle_reply({}, c.reply).error().display(), c.error);
    EXPECT_EQ(requester.state(), SessionState::Failed);
    // Rejected replies count as received too, including one refused for its size.
    EXPECT_EQ(requester.bytes_received(), c.reply.size());
  }
}

TEST(ReconEngine, RoundCapEndsWithNoConvergence) {
  // With a single round allowed, any reply that calls for another request has to end in
  // NoConvergence.
  auto requester = session(false, {262'144, 262'144, 1});
  const auto mine = numbered(100);
  // The first 100 items are common to both. The responder holds more than 32 and the requester is
  // not empty, so the reply is split into fingerprints, which show that ranges differ but not
  // which items are missing.
  const Bytes reply = answer(numbered(200), *requester.start_session(mine));
  const auto result = requester.handle_reply(mine, reply);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ReconError{ReconError::Kind::NoConvergence, {}, 1, 0}));
  EXPECT_EQ(result.error().display(), "sin terminar tras 1 rondas");
  EXPECT_EQ(requester.state(), SessionState::Failed);
}

TEST(ReconEngine, AFullReplyIsClosedByAFingerprintToInfinity) {
  const auto theirs = numbered(100);
  const ReconLimits tight{447, 447, 12};
  auto requester = session(false, tight);
  const Bytes reply = answer(theirs, *requester.start_session({}), false, tight);
  EXPECT_LE(reply.size(), 447u);
  const auto ranges = decoded(reply);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].mode, ReconMode::ItemList);
  const std::size_t listed = ranges[0].items.size();
  EXPECT_GT(listed, 0u);
  // The list covers the lowest items and the fingerprint covers exactly the rest. A reply cut
  // short thus still reaches infinity, and the requester can see that more remains and ask for it.
  EXPECT_EQ(ranges[1], ReconRange::summary(ReconBound::infinity(), 100 - listed,
                                           recon_fingerprint_of_items(kKey, std::span(theirs).subspan(listed))));
}

// ---- whole sessions -----------------------------------------------------------------------

struct SessionRun {
  ReconSession session;
  std::size_t largest_request = 0;
  std::size_t largest_reply = 0;
  // Set when either end fails; a run that finished leaves it empty.
  std::optional<ReconError> error;
};

/// Runs a whole session: `mine` asks, `theirs` answers, until done or failed.
SessionRun reconcile(const std::vector<ReconItem>& mine, const std::vector<ReconItem>& theirs,
                     const ReconLimits& limits) {
  // learn_peer_lacks goes together with want = true in the respond call below: without the lists
  // the responder then sends, peer_lacks would miss items in ranges where it holds none.
  SessionRun run{session(true, limits), 0, 0, std::nullopt};
  auto message = run.session.start_session(mine);
  std::optional<Bytes> request = *message;
  // Ends when handle_reply gives no further request or either end fails; the session's round cap
  // bounds the loop.
  while (request) {
    run.largest_request = std::max(run.largest_request, request->size());
    auto reply = respond(theirs, run.session.key(), true, *request, limits);
    if (!reply) {
      run.error = reply.error();
      break;
    }
    run.largest_reply = std::max(run.largest_reply, reply->size());
    auto next = run.session.handle_reply(mine, *reply);
    if (!next) {
      run.error = next.error();
      break;
    }
    request = std::move(*next);
  }
  return run;
}

/// Two stores of `size` items that share all but `differing` of them, half missing on each side.
std::pair<std::vector<ReconItem>, std::vector<ReconItem>> two_stores(std::size_t size, std::size_t differing,
                                                                     std::uint64_t seed) {
  // The engine's output sequence is fixed by the standard, so a seed gives the same stores on
  // every run.
  std::mt19937_64 random(seed);
  std::vector<ReconItem> all;
  all.reserve(size + differing / 2);
  const std::uint64_t start = 1'700'000'000'000;
  for (std::size_t i = 0; i < size + differing / 2; ++i) {
    Bytes id(16);
    for (auto& byte : id) byte = static_cast<std::uint8_t>(random());
    // Stamps in milliseconds over a few days, with clashes so that ids order some items.
    all.push_back({start + random() % 300'000'000, std::move(id)});
  }
  // Sorting comes first because unique only drops neighbours, and both ends expect their items in
  // order.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<ReconItem> mine, theirs;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // With size 100,000 and differing 1,000 the stride is 101, which marks 996 of the 100,500
    // items. An odd stride makes the marked indexes alternate between even and odd, so each side
    // misses 498. The max avoids a division by zero when nothing differs.
    const bool differs = i % (size / std::max<std::size_t>(differing, 1) + 1) == 0 && differing > 0;
    if (!differs || i % 2 == 0) mine.push_back(all[i]);
    if (!differs || i % 2 == 1) theirs.push_back(all[i]);
  }
  return {std::move(mine), std::move(theirs)};
}

// Duplicates are kept on purpose of the comparison: an item reported as missing although it was
// present would appear twice and make the two unions differ.
std::vector<ReconItem> united(const std::vector<ReconItem>& items, const std::set<ReconItem>& added) {
  std::vector<ReconItem> out = items;
  out.insert(out.end(), added.begin(), added.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReconEngine, LargeStoresConvergeWithinTheBudget) {
  const struct {
    const char* name;
    std::size_t differing;
    ReconLimits limits;
  } cases[] = {
      {"1 %", 1'000, kLimits},
      {"0.1 %", 100, kLimits},
      {"identical", 0, kLimits},
      {"1 % through small messages", 1'000, {4'096, 16'384, 100}},
  };
  for (const auto& c : cases) {
    const auto [mine, theirs] = two_stores(100'000, c.differing, 26);
    SessionRun run = reconcile(mine, theirs, c.limits);
    ASSERT_FALSE(run.error) << c.name << ": " << run.error->display();
    EXPECT_EQ(run.session.state(), SessionState::Done) << c.name;
    EXPECT_LE(run.largest_request, c.limits.max_request) << c.name;
    EXPECT_LE(run.largest_reply, c.limits.max_reply) << c.name;
    EXPECT_LE(run.session.rounds(), c.limits.max_rounds) << c.name;
    // Each side adds what it learned it lacks; both then hold the union.
    const auto mine_after = united(mine, run.session.need());
    const auto theirs_after = united(theirs, run.session.peer_lacks());
    EXPECT_EQ(mine_after, theirs_after) << c.name;
    // With U items in the union, the sides lack U - mine and U - theirs, which add up to 2U - mine
    // - theirs. This catches superfluous entries as well as missing ones.
    EXPECT_EQ(run.session.need().size() + run.session.peer_lacks().size(),
              mine_after.size() * 2 - mine.size() - theirs.size())
        << c.name;
    if (c.differing == 0) {
      EXPECT_EQ(run.session.rounds(), 1u);
    }
    if (c.limits.max_reply < kLimits.max_reply) {
      EXPECT_GT(run.session.overflows(), 0u) << c.name;  // requests were closed early and taken up again
    }
  }
}

TEST(ReconEngine, ItemsGainedBetweenRoundsLeaveNeed) {
  // The requester learns of items it lacks, then the caller's list already has them.
  const auto theirs = numbered(200);
  // Small caps force the list over several replies, which leaves a round in which the caller's
  // items can change.
  auto requester = session(false, {447, 447, 12});
  const Bytes reply = answer(theirs, *requester.start_session({}), false, {447, 447, 12});
  auto next = requester.handle_reply({}, reply);
  ASSERT_TRUE(next);
  ASSERT_FALSE(requester.need().empty());
  ASSERT_TRUE(next->has_value());  // 200 items do not fit one reply
  // The second call passes the full list as the requester's own, as if the missing items had
  // arrived meanwhile. Entries of need that are now held must go, including those learned in the
  // first round.
  ASSERT_TRUE(requester.handle_reply(theirs, answer(theirs, **next, false, {447, 447, 12})));
  EXPECT_TRUE(requester.need().empty());
}

}  // namespace
}  // namespace corvetail::core
