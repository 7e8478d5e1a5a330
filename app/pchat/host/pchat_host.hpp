#pragma once
// PchatHost: the application's side of `PchatEnv`, built at start-up before the application
// state. It gives the private chat the account's store and identity, the clock, the candidate
// delivery nodes and the process's network generation.
//
// The candidates are the Nerve nodes found alive (their base URLs) merged by the relay memory
// with the peers met serving the store protocol: a node whose URL answered with the peer id of
// such a peer is named once, as "p2p://" and that peer (its URL is the fallback).
#include <memory>

#include <functional>

#include "app/node_lists/nerve_urls.hpp"
#include "app/state/state_account.hpp"
#include "app/pchat/service/pchat_env.hpp"
#include "core/node/relay_memory.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::pchat {

struct PchatHostParts {
  core::SqliteStorePtr store;
  p2p::Keypair identity;
  std::shared_ptr<AliveNerveUrls> alive_nerves;
  /// None until start-up made it: the candidates are then the alive URLs, sorted.
  std::shared_ptr<core::RelayMemory> relay_memory;
  /// The monotonic clock the relay memory's times come from.
  std::shared_ptr<p2p::TimerSource> timers;
  /// The own profile, whose display name requests and accepts carry.
  std::shared_ptr<AccountCell> account;
  /// The interface's events.
  EmitEvent emit;
  /// Subscribes a gossip topic in a task of its own.
  std::function<void(std::string topic)> subscribe_topic;
};

/// The candidate delivery nodes: `relay_url_memory` of the alive URLs when there is a relay
/// memory, else the alive URLs in byte order.
std::vector<std::string> chat_relay_urls(AliveNerveUrls& alive, core::RelayMemory* memory, p2p::Instant now);

class PchatHost final : public PchatEnv {
 public:
  explicit PchatHost(PchatHostParts parts) : parts_(std::move(parts)), notifier_(parts_.emit) {}

  core::SqliteStorePtr host_store() override { return parts_.store; }
  const p2p::Keypair& host_identity_keypair() override { return parts_.identity; }
  std::int64_t host_now() override;
  std::vector<std::string> host_relay_urls() override;
  p2p::BoxFuture<void> host_ready() override;
  bool host_tracks_network() override { return true; }
  std::uint64_t host_network_seq() override;
  p2p::BoxFuture<void> host_wait_network_change(std::uint64_t seen) override;
  std::string host_display_name() override;
  void host_notify_ui(const PchatUiEvent& event) override { notifier_.notify(event); }
  void host_subscribe_chat_topic(std::string topic) override { parts_.subscribe_topic(std::move(topic)); }

 private:
  PchatHostParts parts_;
  PchatUiNotifier notifier_;
};

}  // namespace corvetail::app::pchat
