#include "core/history/comparison_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/history/test_peers.hpp"

namespace corvetail::core {
namespace {

using std::chrono::seconds;
using Ask = ComparisonAsk::Kind;
using Failure = ReconRequestFailure;

ReconItem driver_item(std::uint64_t stamp, const std::string& id) { return {stamp, to_bytes(id)}; }

// What goes wrong, and where, in one comparison with a sibling that holds two items more.
struct Script {
  const char* name;
  ComparisonGateView gate_at_start{};
  ComparisonGateView gate_before_batch{};
  bool own_set_fails = false;
  std::optional<Failure> round_failure{};
  bool round_late = false;
  std::optional<std::uint64_t> reported_total{};
  bool lookups_fail = false;
  std::optional<Failure> batch_failure{};
  bool batch_empty = false;
  // Expected:
  std::optional<ComparisonStop> stopped{};
  std::optional<std::uint8_t> mark{};
  std::string failure_text = "una respuesta rota";
  bool loaded = true;
};

struct Run {
  ComparisonResult result;
  std::optional<std::uint8_t> mark{};
  std::string failure_text;
  bool loaded = false;
};

Run play(const Script& s) {
  std::vector<ReconItem> mine = {driver_item(10, "a"), driver_item(20, "b")};
  const std::vector<ReconItem> theirs = {driver_item(10, "a"), driver_item(15, "x"), driver_item(20, "b"), driver_item(25, "y")};
  p2p::Instant now{};
  ComparisonDriver driver("grupo-1", SiblingEntry{testing::nth_peer(1), LinkKind::Lan}, "entrar", seconds(20), now);
  ComparisonGateView gate = s.gate_at_start;
  Run run;
  for (int step = 0; step < 100; ++step) {
    auto ask = driver.next(now, gate);
    switch (ask.kind) {
      case Ask::LoadOwnSet: {
        run.loaded = true;
        ReconKey key{};
        key[0] = 7;
        if (s.own_set_fails) {
          driver.own_set(fail("disco roto"), key);
        } else {
          driver.own_set(OwnItemSet{mine, {}}, key);
        }
        break;
      }
      case Ask::Round: {
        if (s.round_failure) {
          driver.round_answer(*s.round_failure, now);
          break;
        }
        auto reply = respond(theirs, ask.action.key, true, ask.action.message, ReconLimits{});
        EXPECT_TRUE(reply) << s.name;
        if (s.round_late) now += seconds(21);
        driver.round_answer(RoundAnswer{*reply, s.reported_total.value_or(theirs.size())}, now);
        break;
      }
      case Ask::LookUpNeeds:
        gate = s.gate_before_batch;
        if (s.lookups_fail) {
          driver.needs_looked_up(fail("sin lectura"));
        } else {
          driver.needs_looked_up(NeedLookups{});
        }
        break;
      case Ask::Fetch: {
        if (s.batch_failure) {
          driver.batch_answer(*s.batch_failure, now);
          break;
        }
        std::vector<BatchEntry> entries;
        if (!s.batch_empty) {
          for (const auto& asked : ask.action.items) {
            entries.push_back({asked, BatchStatus::Stored});
            mine.insert(std::upper_bound(mine.begin(), mine.end(), asked), asked);
          }
        }
        driver.batch_answer(std::move(entries), now);
        break;
      }
      case Ask::Done:
        run.result = driver.result(now);
        run.mark = driver.no_recon_mark();
        run.failure_text = driver.failure_text();
        return run;
    }
  }
  ADD_FAILURE() << s.name << ": never finished";
  return run;
}

Failure failure(Failure::Kind kind) { return Failure{kind}; }
Failure refused(recon::RefusalReason reason, bool transient = false) {
  Failure f{Failure::Kind::Refused};
  f.refusal.reason = reason;
  f.refusal.other_transient = transient;
  return f;
}
Failure broken(std::string text) { return Failure{Failure::Kind::Broken, std::move(text)}; }

TEST(ComparisonDriver, StopRules) {
  using S = ComparisonStop;
  using R = recon::RefusalReason;
  const Script scripts[] = {
      {.name = "completes"},
      {.name = "lost the group", .gate_at_start = {.holds_token = false}, .stopped = S::LeftGroup, .loaded = false},
      {.name = "foreground says stop", .gate_at_start = {.foreground_says_stop = true}, .stopped = S::LeftGroup,
       .loaded = false},
      {.name = "metered", .gate_at_start = {.metered = true}, .stopped = S::Metered, .loaded = false},
      {.name = "sibling left", .gate_at_start = {.sibling_connected = false}, .stopped = S::Disconnected,
       .loaded = false},
      {.name = "metered before a batch", .gate_before_batch = {.metered = true}, .stopped = S::Metered},
      {.name = "own set unreadable", .own_set_fails = true, .stopped = S::Failure},
      {.name = "round: not connected", .round_failure = failure(Failure::Kind::NotConnected),
       .stopped = S::Disconnected},
      {.name = "round: protocol missing", .round_failure = failure(Failure::Kind::Unsupported), .stopped = S::NoRecon,
       .mark = 0},
      {.name = "round: refused over limits", .round_failure = refused(R::OverLimits), .stopped = S::TransientRefusal},
      {.name = "round: refused, not my account", .round_failure = refused(R::NotReconciling),
       .stopped = S::NotMyAccount, .mark = 1},
      {.name = "round: refused other, transient", .round_failure = refused(R::Other, true),
       .stopped = S::TransientRefusal},
      {.name = "round: refused other", .round_failure = refused(R::Other), .stopped = S::NoRecon, .mark = 0},
      {.name = "round: off the protocol", .round_failure = failure(Failure::Kind::OutOfNorm), .stopped = S::OffProtocol,
       .mark = 2},
      {.name = "round: broken keeps the text", .round_failure = broken("trozo"), .stopped = S::BrokenAnswer, .mark = 3},
      {.name = "round: no answer", .round_failure = failure(Failure::Kind::Timeout), .stopped = S::NoAnswer},
      {.name = "round: other failure", .round_failure = failure(Failure::Kind::Queue), .stopped = S::Failure},
      {.name = "round: late answer is not used", .round_late = true, .stopped = S::NoAnswer},
      {.name = "sibling holds nothing", .reported_total = 0, .stopped = S::NothingForMe,
       .failure_text = "una ronda que el motor no acepta"},
      {.name = "look-ups unreadable", .lookups_fail = true, .stopped = S::Failure,
       .failure_text = "una ronda que el motor no acepta"},
      {.name = "batch: broken with its own text", .batch_failure = broken("lote mal cortado"),
       .stopped = S::BrokenAnswer, .mark = 3, .failure_text = "lote mal cortado"},
      {.name = "batch: none of the asked items", .batch_empty = true, .stopped = S::BrokenAnswer, .mark = 3,
       .failure_text = "un lote sin nada de lo pedido"},
  };
  for (const auto& s : scripts) {
    const auto run = play(s);
    EXPECT_EQ(run.result.stopped ? std::optional(run.result.stop_reason) : std::nullopt, s.stopped) << s.name;
    EXPECT_EQ(run.mark, s.mark) << s.name;
    if (s.mark == 3) {
      EXPECT_EQ(run.failure_text, s.failure_text) << s.name;
    }
    EXPECT_EQ(run.loaded, s.loaded) << s.name;
  }
}

TEST(ComparisonDriver, CompletedComparisonReportsTheSiblingTotalAndWhatItFetched) {
  const auto run = play({.name = "completes"});
  ASSERT_FALSE(run.result.stopped);
  EXPECT_EQ(run.result.sibling_total, 4u);
  EXPECT_EQ(run.result.stats.missing, 2u);
  EXPECT_EQ(run.result.stats.stored, 2u);
  EXPECT_EQ(comparison_gate({}), std::nullopt);
}

TEST(ComparisonDriver, CandidatesAfterTheFirstSkipItTheExcludedAndThoseThatDoNotReconcile) {
  const auto p = [](std::uint32_t n) { return testing::nth_peer(n); };
  const std::vector<SiblingEntry> siblings = {{p(1)}, {p(2)}, {p(3)}, {p(4)}, {p(5)}};
  const auto speaks = [&](const p2p::PeerId& peer) { return peer != p(4); };
  const auto rest = remaining_recon_siblings(siblings, p(2), p(5), speaks);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].peer, p(1));
  EXPECT_EQ(rest[1].peer, p(3));
  EXPECT_EQ(sibling_link_label(LinkKind::Direct), "directa");
}

}  // namespace
}  // namespace corvetail::core
