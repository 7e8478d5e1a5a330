// Who is worth asking for an object: the account's devices by the device registry, the senders
// the store names, the order the local sources are merged in, and the probe verdicts of the
// candidates' META answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "app/downloads/candidates/candidate_gathering.hpp"
#include "app/downloads/candidates/own_devices.hpp"
#include "app/downloads/candidates/sender_candidates.hpp"
#include "app/downloads/candidates/sibling_devices.hpp"
#include "app/downloads/candidates/source_probe.hpp"
#include "core/node/device_certificate.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kCid = std::string(64, 'a');

struct Device {
  p2p::Keypair key = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(key.public_key()); }
};

/// An account with devices recorded in a registry; each certificate's time is its end.
struct Account {
  p2p::Keypair key = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(key.public_key()); }
  // The certificate starts 1,000 s before `ends` and lasts 1,000 s, and it is recorded one second
  // before its end, while still valid. With the default end the lookups at kNow fall on its very
  // last second, and the device must still be found. A failed ASSERT here leaves only this helper,
  // not the test that called it.
  void add(swarm_task::SharedDeviceRegistry& registry, const Device& device, std::uint64_t ends = kNow) {
    auto certificate = core::sign_device_certificate(key, device.key, ends - 1000, 1000);
    ASSERT_TRUE(certificate);
    ASSERT_EQ(core::certificate_not_after(*certificate), ends);
    ASSERT_TRUE(registry.registry.record(device.peer(), *certificate, ends - 1));
  }
};

// Siblings are ordered by the raw bytes of their ids. The node's own devices are ordered by base58
// text instead, so the two expectations cannot share one sort.
std::vector<p2p::PeerId> by_bytes(std::vector<p2p::PeerId> peers) {
  std::sort(peers.begin(), peers.end(), [](const auto& x, const auto& y) { return x.to_bytes() < y.to_bytes(); });
  return peers;
}

TEST(SiblingDevices, WideningAddsAtMostFourDevicesInByteOrder) {
  swarm_task::SharedDeviceRegistry registry;
  Account a, b;
  std::vector<Device> of_a(2), of_b(4);
  for (const auto& device : of_a) a.add(registry, device);
  for (const auto& device : of_b) b.add(registry, device);
  std::vector<p2p::PeerId> a_devices, b_devices;
  for (const auto& device : of_a) a_devices.push_back(device.peer());
  for (const auto& device : of_b) b_devices.push_back(device.peer());
  a_devices = by_bytes(a_devices);
  b_devices = by_bytes(b_devices);
  // The limit covers added devices, not the peers passed in: both accounts stay at the front, then
  // the first account adds its two devices and the second only two of its four, which makes four
  // added and six in all.
  EXPECT_EQ(sibling_devices_except(&registry, {a.peer(), b.peer()}, p2p::PeerId::random(), kNow),
            (std::vector<p2p::PeerId>{a.peer(), b.peer(), a_devices[0], a_devices[1], b_devices[0], b_devices[1]}));
  // The excepted device is never added, but stays when the input holds it.
  EXPECT_EQ(sibling_devices_except(&registry, {a.peer()}, a_devices[0], kNow),
            (std::vector<p2p::PeerId>{a.peer(), a_devices[1]}));
  EXPECT_EQ(sibling_devices_except(&registry, {a_devices[0], a.peer()}, a_devices[0], kNow),
            (std::vector<p2p::PeerId>{a_devices[0], a.peer(), a_devices[1]}));
  // Without a registry the input comes back as it was, with nothing added.
  EXPECT_EQ(sibling_devices_except(nullptr, {a.peer()}, a_devices[0], kNow), std::vector<p2p::PeerId>{a.peer()});
}

class CandidatesTest : public testing::TransferFixture {
 protected:
  // The sender is stored as the id's raw bytes, written as a hex blob, and `at` is the timestamp
  // the senders are ordered by.
  void sender(const p2p::PeerId& peer, int at, const std::string& id) {
    sql("INSERT INTO messages (id, group_id, media_cid, sender_peer_id, timestamp) VALUES ('" + id + "', 'g', '" + kCid +
        "', x'" + hex_encode(peer.to_bytes()) + "', " + std::to_string(at) + ")");
  }
};

TEST_F(CandidatesTest, SendersOldestFirstWithoutTheNodeUpToTheLimit) {
  open_store();
  const auto s1 = p2p::PeerId::random(), s2 = p2p::PeerId::random(), s3 = p2p::PeerId::random();
  // The node itself is the oldest sender here, so its absence from both results shows that it is
  // filtered out and not merely cut by the limit.
  sender(own, 1, "m0");
  sender(s1, 2, "m1");
  sender(s2, 3, "m2");
  sender(s3, 4, "m3");
  // A single zero byte is no peer id. The row has the earliest timestamp, so it would lead the
  // list if it were not skipped.
  sql("INSERT INTO messages (id, group_id, media_cid, sender_peer_id, timestamp) VALUES ('bad', 'g', '" + kCid +
      "', x'00', 0)");
  // The preferred sender s2 goes first although s1 is older, and it takes one of the two places:
  // s1 fills the other and s3 is cut. With no preference and room for four, plain age order
  // remains.
  EXPECT_EQ(media_sender_candidates(*store, kCid, s2, own, 2, nullptr), (std::vector<p2p::PeerId>{s2, s1}));
  EXPECT_EQ(media_sender_candidates(*store, kCid, std::nullopt, own, 4, nullptr),
            (std::vector<p2p::PeerId>{s1, s2, s3}));
}

TEST_F(CandidatesTest, OwnDevicesBestLinkFirstThenByText) {
  std::vector<p2p::PeerId> relayed{p2p::PeerId::random(), p2p::PeerId::random()};
  const auto lan = p2p::PeerId::random();
  for (const auto& peer : relayed) state.device_peers->identified(peer, true, false, core::LinkKind::Relay);
  // The LAN device is identified last and must still come first, so the order cannot be that of
  // arrival. The two relayed ones tie on their link and fall back to base58 text.
  state.device_peers->identified(lan, true, false, core::LinkKind::Lan);
  std::sort(relayed.begin(), relayed.end(), [](const auto& x, const auto& y) { return x.to_base58() < y.to_base58(); });
  std::vector<p2p::PeerId> order;
  for (const auto& [peer, link] : peer_set_sorted(*state.device_peers)) order.push_back(peer);
  EXPECT_EQ(order, (std::vector<p2p::PeerId>{lan, relayed[0], relayed[1]}));
}

// Siblings, the first choice, attesters (latest first), Lethe holders, the holder cache and the
// network task's peers, each once and never the node; a peer that is an attester and a Lethe
// holder keeps its attester place and is in the Lethe list too.
TEST_F(CandidatesTest, TheLocalSourcesMergeInTheirOrder) {
  const auto sibling = p2p::PeerId::random(), first = p2p::PeerId::random(), early = p2p::PeerId::random(),
             late = p2p::PeerId::random(), lethe = p2p::PeerId::random(), cached = p2p::PeerId::random(),
             connected = p2p::PeerId::random(), unreached = p2p::PeerId::random();
  state.device_peers->identified(sibling, true, false, core::LinkKind::Direct);
  // The node is planted among its own devices, the attesters, the Lethe registry and the network
  // task's peers, so each of these sources is checked for leaving it out.
  state.device_peers->identified(own, true, false, core::LinkKind::Direct);
  CandidateSources sources;
  state.lethe.attestation_holders->record(kCid, early, 10);
  state.lethe.attestation_holders->record(kCid, late, 20);
  state.lethe.attestation_holders->record(kCid, own, 30);
  // This attestation is for another object. If the content id were ignored, time 40 would make
  // `connected` the latest attester, yet it is expected last, where the network task's peers go.
  state.lethe.attestation_holders->record("otro", connected, 40);
  // Reached nodes first, then the fullest; a node not seen for over 1,800 s is not chosen.
  const auto now = std::time(nullptr);
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    const auto seen = [&](const p2p::PeerId& peer, std::time_t at, std::uint32_t used_gb, bool reached) {
      registry.upsert({peer, {}, 0, 0, used_gb, {}, static_cast<std::uint64_t>(at),
                       reached ? core::LetheReachability::Open : core::LetheReachability::Unknown},
                      static_cast<std::uint64_t>(now));
    };
    // Reached nodes are ranked by used space, so `early` with 5 comes before `lethe` with 1.
    // `unreached` has 9 and still follows both, because being reached weighs more than being full.
    seen(lethe, now, 1, true);
    seen(early, now, 5, true);
    seen(own, now, 9, true);
    seen(unreached, now, 9, false);
    // One second past the limit: this node is reached and as full as any other, so only its age
    // can keep it out of the expected list.
    seen(p2p::PeerId::random(), now - 1801, 9, true);
  });
  state.record_media_holders(kCid, std::vector<p2p::PeerId>{cached});
  // The sibling is reported here as well, to check that a peer named by two sources keeps its
  // earliest place and is not listed twice.
  swarm_peers = {connected, sibling, own};
  testing::Driven<CandidateLists> gathered(
      p2p::boxed(gather_transfer_candidates(first, state, sources, kCid, own)));
  run(gathered);
  ASSERT_TRUE(gathered.output);
  // `late` attested at 20 and `early` at 10, hence their order. `early` is also the first Lethe
  // holder, but its attester place comes sooner, so the Lethe part adds only `lethe` and
  // `unreached`.
  EXPECT_EQ(gathered.output->candidates,
            (std::vector<p2p::PeerId>{sibling, first, late, early, lethe, unreached, cached, connected}));
  EXPECT_EQ(gathered.output->lethe_holders, (std::vector<p2p::PeerId>{early, lethe, unreached}));
  EXPECT_EQ(gathered.output->siblings, std::vector<p2p::PeerId>{sibling});

  // With siblings switched off and no first choice, the attesters lead. The sibling is still among
  // the network task's peers, but that no longer earns it the front.
  sources.siblings_enabled = [] { return false; };
  testing::Driven<CandidateLists> without(p2p::boxed(gather_transfer_candidates(std::nullopt, state, sources, kCid, own)));
  run(without);
  ASSERT_TRUE(without.output);
  EXPECT_TRUE(without.output->siblings.empty());
  EXPECT_EQ(without.output->candidates.front(), late);
}

TEST_F(CandidatesTest, TheNetworkTasksPeersAreAwaitedLongerWhenNothingIsKnown) {
  // The network task stays silent, so only the time limit can end the wait. With no candidate
  // known it is 2 s: still pending after 1.9 s, done after 100 ms more.
  answer_swarm = false;
  testing::Driven<CandidateLists> unknown(p2p::boxed(gather_transfer_candidates(std::nullopt, state, {}, kCid, own)));
  run(unknown);
  advance(1900ms, 100ms, unknown);
  EXPECT_FALSE(unknown.output);
  advance(100ms, 100ms, unknown);
  EXPECT_TRUE(unknown.output);

  const auto first = p2p::PeerId::random();
  // One known candidate shortens the wait to 300 ms, and the gathering then ends with that
  // candidate alone instead of failing for want of an answer.
  testing::Driven<CandidateLists> known(p2p::boxed(gather_transfer_candidates(first, state, {}, kCid, own)));
  run(known);
  advance(200ms, 100ms, known);
  EXPECT_FALSE(known.output);
  advance(100ms, 100ms, known);
  ASSERT_TRUE(known.output);
  EXPECT_EQ(known.output->candidates, std::vector<p2p::PeerId>{first});
}

TEST(ProbeVerdicts, FromEachKindOfAnswer) {
  const std::uint64_t size = 50'000'000;
  EXPECT_EQ(probe_verdict(core::MediaV2Meta{size, "video/mp4", false}, size), ProbeVerdict::Confirmed);
  EXPECT_EQ(probe_verdict(core::MediaV2Meta{size, "video/mp4", true}, size), ProbeVerdict::ConfirmedLethe);
  // The size is compared before the Lethe mark counts: an answer one byte off is refused even from
  // a Lethe holder.
  EXPECT_EQ(probe_verdict(core::MediaV2Meta{size + 1, "video/mp4", true}, size), ProbeVerdict::Refused);
  // The error text decides: "object not found" anywhere in it is a refusal, while another error,
  // such as a rate limit, says as little about the object as a timeout and gives NoAnswer.
  EXPECT_EQ(probe_verdict(std::string("v2: object not found here"), size), ProbeVerdict::Refused);
  EXPECT_EQ(probe_verdict(std::string("rate limited"), size), ProbeVerdict::NoAnswer);
  EXPECT_EQ(probe_verdict(MetaTimedOut{}, size), ProbeVerdict::NoAnswer);
}

TEST_F(CandidatesTest, RegisteringProbesEachNewCandidateOnce) {
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random();
  // Only `a` has a scripted answer; `b` gets the fixture's default one, which ends as a refusal.
  meta_scripts[a] = core::MediaV2Meta{1000, "image/png", true};
  CandidateState probe;
  EXPECT_EQ(register_candidate_sources(probe, state, kCid, {a, b, a}, 1000), (std::vector<p2p::PeerId>{a, b}));
  // The probes have not run yet, so candidates become known on registration, not when their
  // answers arrive. That is what keeps a second call from asking them again.
  EXPECT_TRUE(register_candidate_sources(probe, state, kCid, {b, a}, 1000).empty());
  // Both new candidates of the first call share one spawned task, which still asks each for its
  // META once, as the two requests counted at the end show.
  EXPECT_EQ(spawned.size(), 1u) << "known candidates start no probe";
  run();
  std::map<p2p::PeerId, ProbeVerdict> verdicts;
  while (auto report = probe.probe_rx.try_recv()) verdicts[report->peer] = report->verdict;
  EXPECT_EQ(verdicts, (std::map<p2p::PeerId, ProbeVerdict>{{a, ProbeVerdict::ConfirmedLethe}, {b, ProbeVerdict::Refused}}));
  // A refusal does not take the peer out of the known sources: the verdict travels only through
  // the probe channel, and whoever reads it must act on it.
  EXPECT_TRUE(state.downloads->source_hub->is_known_source(kCid, b));
  EXPECT_EQ(meta_asked.size(), 2u);
}

}  // namespace
}  // namespace corvetail::app::downloads
