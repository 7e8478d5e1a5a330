#include "p2p/protocols/autonat/probe_verdict.hpp"

#include <gtest/gtest.h>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::p2p::autonat {
namespace {

using namespace std::chrono_literals;

const Multiaddr a = *Multiaddr::parse("/ip4/5.6.7.8/tcp/4001");
const Multiaddr b = *Multiaddr::parse("/ip4/5.6.7.9/tcp/4001");

NatStatus pub(const Multiaddr& address) { return NatStatus::public_at(address); }
const NatStatus kPrivate = NatStatus::private_();
const NatStatus kUnknown = NatStatus::unknown();

// One probe per answer, 5 s apart; `reports` are the answers in order.
struct VerdictCase {
  const char* name;
  std::vector<NatStatus> reports;
  NatStatus status;
  unsigned confidence;
  std::optional<NatStatus> last_flip_from;  // the status the last answer flipped away from
  Duration next_probe_after_last;
};

class ProbeVerdictTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Config config;
};

TEST_F(ProbeVerdictTest, AnswersMoveTheStatusOnlyThroughTheConfidence) {
  const VerdictCase cases[] = {
      {"from unknown one public answer flips at once", {pub(a)}, pub(a), 0, kUnknown, 30s},
      {"unknown answers change nothing", {kUnknown, kUnknown}, kUnknown, 0, std::nullopt, 30s},
      {"agreeing answers raise the confidence", {pub(a), pub(a)}, pub(a), 1, std::nullopt, 30s},
      {"three agreeing answers reach full confidence and slow down",
       {kPrivate, kPrivate, kPrivate, kPrivate}, kPrivate, 3, std::nullopt, 60s},
      {"the confidence stops at its maximum", {kPrivate, kPrivate, kPrivate, kPrivate, kPrivate}, kPrivate, 3,
       std::nullopt, 60s},
      {"at full confidence one disagreeing answer only lowers it",
       {kPrivate, kPrivate, kPrivate, kPrivate, pub(a)}, kPrivate, 2, std::nullopt, 30s},
      {"another public address replaces the address, not the confidence", {pub(a), pub(a), pub(b)}, pub(b), 1,
       std::nullopt, 30s},
      {"a disagreeing answer at confidence 0 flips", {pub(a), kPrivate}, kPrivate, 0, pub(a), 30s},
      {"an unknown answer does not lower the confidence", {kPrivate, kPrivate, kUnknown}, kPrivate, 1, std::nullopt,
       30s},
      {"the way back from full confidence takes four answers",
       {kPrivate, kPrivate, kPrivate, kPrivate, pub(a), pub(a), pub(a), pub(a)}, pub(a), 0, kPrivate, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeVerdict verdict(config, timers->now());
    std::optional<NatStatus> flip;
    Instant last_probe{};
    for (const auto& reported : c.reports) {
      timers->advance(5s);
      last_probe = timers->now();
      verdict.probe_started(last_probe);
      flip = verdict.report(reported);
    }
    EXPECT_EQ(verdict.status(), c.status);
    EXPECT_EQ(verdict.confidence(), c.confidence);
    EXPECT_EQ(flip, c.last_flip_from);
    EXPECT_EQ(verdict.next_probe() - last_probe, c.next_probe_after_last);
  }
}

TEST_F(ProbeVerdictTest, TheFirstProbeWaitsTheBootDelayWhateverHappensMeanwhile) {
  ProbeVerdict verdict(config, timers->now());
  EXPECT_EQ(verdict.next_probe() - timers->now(), 10s);
  verdict.new_address();
  verdict.inbound_connection();
  EXPECT_FALSE(verdict.report(kUnknown));
  EXPECT_EQ(verdict.next_probe() - timers->now(), 10s);
}

// Hints between probes, each from a verdict whose last probe started at t0.
TEST_F(ProbeVerdictTest, HintsMoveTheNextProbeRelativeToTheLastOne) {
  struct HintCase {
    const char* name;
    std::vector<NatStatus> reports;  // at t0, one after the other
    std::function<void(ProbeVerdict&)> hint;
    NatStatus status;
    unsigned confidence;
    Duration next_probe_after_t0;
  };
  auto full = [](const NatStatus& s) { return std::vector<NatStatus>{s, s, s, s}; };
  const HintCase cases[] = {
      {"a peer dialling a public node at full confidence is no news", full(pub(a)),
       [](ProbeVerdict& v) { v.inbound_connection(); }, pub(a), 3, 120s},
      {"a peer dialling a private node at full confidence is worth a look", full(kPrivate),
       [](ProbeVerdict& v) { v.inbound_connection(); }, kPrivate, 3, 12s},
      {"below full confidence an inbound connection changes nothing", {kPrivate, kPrivate},
       [](ProbeVerdict& v) { v.inbound_connection(); }, kPrivate, 1, 30s},
      {"a new address makes a private node less sure", full(kPrivate), [](ProbeVerdict& v) { v.new_address(); },
       kPrivate, 2, 30s},
      {"a new address leaves a public node alone", full(pub(a)), [](ProbeVerdict& v) { v.new_address(); }, pub(a), 3,
       60s},
      {"the public address expiring starts over at once", full(pub(a)),
       [](ProbeVerdict& v) { v.address_expired(a); }, kUnknown, 0, 0s},
      {"another address expiring changes nothing", full(pub(a)), [](ProbeVerdict& v) { v.address_expired(b); },
       pub(a), 3, 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeVerdict verdict(config, timers->now());
    const Instant t0 = timers->now();
    for (const auto& reported : c.reports) {
      verdict.probe_started(t0);
      (void)verdict.report(reported);
    }
    timers->advance(3s);
    c.hint(verdict);
    EXPECT_EQ(verdict.status(), c.status);
    EXPECT_EQ(verdict.confidence(), c.confidence);
    EXPECT_EQ(verdict.next_probe() - t0, c.next_probe_after_t0);
  }
}

TEST_F(ProbeVerdictTest, AFailedExchangeProbesAgainAtOnce) {
  ProbeVerdict verdict(config, timers->now());
  timers->advance(10s);
  verdict.probe_started(timers->now());
  EXPECT_EQ(verdict.next_probe() - timers->now(), 30s);
  timers->advance(4s);
  verdict.probe_failed(timers->now());
  EXPECT_EQ(verdict.next_probe(), timers->now());
  EXPECT_EQ(verdict.status(), kUnknown);
}

}  // namespace
}  // namespace corvetail::p2p::autonat
