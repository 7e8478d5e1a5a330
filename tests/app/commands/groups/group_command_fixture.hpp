#pragma once
// A node for driving group command bodies directly: a real store in a temporary folder, the
// node's own identity, the network task's queue answered by the test (subscriptions succeed,
// member lookups answer `members`), and every publication and event recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "app/commands/command_entry.hpp"
#include "app/state/state.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::testing {

struct Publication {
  std::string topic;
  Bytes payload;
};

class RecordedEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class GroupNode {
  // Declared first: `env` below is built from them.
  corvetail::testing::TempFolder folder_;
  std::shared_ptr<p2p::ManualTimerSource> timers_ = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> channel_ = p2p::channel<SwarmCommand>(64);
  core::SqliteStorePtr store_;
  std::mutex gossip_mutex_;

 public:
  explicit GroupNode(std::string display_name = "Ana");

  CommandEnv env;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer_id = p2p::PeerId::from_public_key(keypair.public_key());
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::set<p2p::PeerId> members;           // answered to member lookups
  std::vector<p2p::PeerId> connected;      // answered to connected-peer questions
  /// Replica answers by peer; a peer absent here gets a failed receiver.
  std::map<p2p::PeerId, core::ReplQueryResponse> replicas;
  std::vector<std::vector<p2p::PeerId>> replica_queries;  // the peers of each query
  /// Groups answered to card lookups by id; an id absent here gets its reply dropped.
  std::map<std::string, core::Group> cards;
  int member_lookups = 0;
  int card_lookups = 0;
  std::vector<std::string> subscribed;     // topics the node subscribed to
  std::vector<std::string> unsubscribed;
  std::vector<std::string> live_forgotten;  // topics whose waiting live sends were dropped
  std::vector<std::string> providing;
  std::vector<std::string> backfills_asked;  // groups whose history backfill was asked to start
  std::vector<std::string> backfill_plans;   // "group: plan" for each of them
  std::vector<std::string> member_history_asked;  // "group since" for each members' history request
  std::vector<p2p::BoxFuture<void>> launched;  // background tasks started, not run
  std::vector<Publication> published;
  std::vector<Publication> offered;        // publications through the gossip outlet
  std::vector<std::pair<Bytes, Bytes>> put_records;  // hash-table records put (key, value)
  std::string subscribe_failure;           // when set, subscriptions fail with it

  core::SqliteStore& store() { return *store_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  /// Runs the body to its answer, answering the network task's side meanwhile (at most 10 s).
  CommandAnswer call(CommandBody body, const std::string& name, const nlohmann::json& args);
  /// Answers what the network task has been asked so far.
  void serve_network();
};

/// The answer's JSON, failing the test on a failed answer.
nlohmann::json answer_json(const CommandAnswer& answer);

/// The failure sentence, failing the test on a successful answer.
std::string failure_of(const CommandAnswer& answer);

/// A call that must fail with `failure`.
struct FailureCase {
  CommandBody body;
  std::string name;
  nlohmann::json args;
  std::string failure;
};
void expect_failures(GroupNode& node, std::span<const FailureCase> cases);

}  // namespace corvetail::app::testing
