// Received group messages through the whole receiving road on one core: gossip envelope decoded,
// topic checked, row admitted (outer seal and author checked, body opened with the group key),
// stored, followed up and shown; beside `insert_message_atomic` alone on the same admitted rows
// into a fresh store. Both run with the program's own log (its file, its filter, its background
// writer), as a user's node does. The last line gives the intake's share of the store's rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/program/logging.hpp"
#include "app/swarm_task/messages/gossip_intake.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_admission.hpp"
#include "core/messaging/group_send.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "support/scratch_store.hpp"

namespace {

using corvetail::Bytes;
using namespace corvetail;
using support::ScratchStore;

constexpr int kMessageCount = 5'000;
constexpr const char* kGroup = "g-bench-intake";

/// What both sides receive: the publications as they travel, and the rows the admission makes
/// of them (the reference stores exactly these).
struct Workload {
  p2p::Keypair author = p2p::Keypair::generate_ed25519();
  Bytes reader = p2p::PeerId::random().to_bytes();
  std::string key_hex;
  std::uint32_t key_version = 0;
  std::vector<Bytes> envelopes;
  std::vector<core::ChatMessage> admitted;
};

const Workload& workload() {
  static const Workload built = [] {
    Workload w;
    const Bytes author_peer = p2p::PeerId::from_public_key(w.author.public_key()).to_bytes();
    ScratchStore author_store;
    author_store.store()->set_own_peer_id(author_peer);
    for (int i = 0; i < kMessageCount; ++i) {
      const auto draft = core::compose_text_message({kGroup, "mensaje de prueba número " + std::to_string(i), ""},
                                                    author_peer, "Ana", 1'700'000'000 + i);
      auto outgoing = core::seal_for_group(*author_store.store(), w.author, draft, {});
      if (!outgoing) std::abort();
      w.envelopes.push_back(outgoing->envelope);
    }
    auto key = core::get_group_key(*author_store.store(), kGroup);
    if (!key || !*key) std::abort();
    w.key_hex = (*key)->key_hex;
    w.key_version = (*key)->key_version;
    ScratchStore reader_store;
    reader_store.store()->set_own_peer_id(w.reader);
    if (!core::upsert_group_key(*reader_store.store(), kGroup, w.key_hex, w.key_version)) std::abort();
    for (const auto& data : w.envelopes) {
      auto envelope = core::decode_gossip_envelope(data);
      auto row = core::decode_chat_message(envelope->payload);
      auto admitted = core::admit_group_row(*reader_store.store(), std::move(*row), core::InsertOrigin::OtherPeer);
      if (!admitted) std::abort();
      w.admitted.push_back(std::move(*admitted));
    }
    return w;
  }();
  return built;
}

void set_rate(benchmark::State& state) {
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessageCount, benchmark::Counter::kIsRate);
}

void BM_InsertMessageAtomic(benchmark::State& state) {
  const auto& w = workload();
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchStore reader;
      reader.store()->set_own_peer_id(w.reader);
      state.ResumeTiming();
      for (const auto& row : w.admitted) {
        if (!core::insert_message_atomic(*reader.store(), row, core::InsertOrigin::OtherPeer)) std::abort();
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  set_rate(state);
}
BENCHMARK(BM_InsertMessageAtomic)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GossipIntake(benchmark::State& state) {
  const auto& w = workload();
  const auto author_peer = p2p::PeerId::from_public_key(w.author.public_key());
  const p2p::gossipsub::TopicHash topic{core::group_topic(kGroup)};
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchStore reader;
      reader.store()->set_own_peer_id(w.reader);
      if (!core::upsert_group_key(*reader.store(), kGroup, w.key_hex, w.key_version)) std::abort();
      app::swarm_task::SwarmTaskContext context;
      context.store = reader.store();
      context.own_peer_id = w.reader;
      context.data_folder = reader.folder();
      context.media_wishes = std::make_shared<app::swarm_task::MediaWishes>();
      state.ResumeTiming();
      for (const auto& data : w.envelopes) {
        app::swarm_task::handle_gossip_message(
            context, p2p::gossipsub::event::Message{author_peer, p2p::gossipsub::MessageId{Bytes{1}},
                                                    p2p::gossipsub::GossipMessage{author_peer, data, 1, topic}});
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  set_rate(state);
}
BENCHMARK(BM_GossipIntake)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The log as the program installs it: the intake's lines cost what they cost a user.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvetail-bench-log-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path log_folder = pattern;
  int code = 1;
  if (auto log = app::install_logging(log_folder, app::log_filter_from_environment()); !log) {
    std::cerr << "install_logging: " << log.error().message << "\n";
  } else {
    code = bench::run_with_ratios(argc, argv, [](const bench::BenchTimes& times) {
      const double reference = times.at("BM_InsertMessageAtomic/iterations:3/real_time");
      const double intake = times.at("BM_GossipIntake/iterations:3/real_time");
      const double ratio = reference / intake;
      std::printf("intake rate / insert_message_atomic rate: %.3f\n", ratio);
      bench::summary_row("intake", "received group messages/s", "insert_message_atomic", ratio,
                         std::to_string(static_cast<long long>(kMessageCount / (intake / 1000.0))) + " msg/s");
    });
  }  // the guard writes out the queued lines before the folder goes
  std::error_code ignored;
  std::filesystem::remove_all(log_folder, ignored);
  return code;
}
