/*
 * Runs a command body on the test's own thread and plays the network task between polls, so no
 * second thread is needed to get an answer. The constructor connects a real store, an identity and
 * recording hooks to the state the body receives. A call then repeats three steps until the body
 * is ready: poll it, answer what it queued from the values the test set, and wait briefly for a
 * wake. Tests therefore set the answers before a call and read the recorded lists after it.
 */
#include "app/downloads/download_parts.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"

#include <algorithm>

#include "core/node/kad_records.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::app::testing {
namespace {

// Wakes the test thread that drives a body by hand.
struct SignalWaker final : p2p::WakeTarget {
  std::mutex mutex;
  std::condition_variable changed;
  // Remembers a wake that arrives before the wait begins; without it that notification would be
  // lost.
  bool woken = false;
  void wake() override {
    std::lock_guard lock(mutex);
    woken = true;
    changed.notify_all();
  }
  void wait_a_little() {
    std::unique_lock lock(mutex);
    // Returns at once if a wake is already noted. After 20 ms it returns anyway and the body is
    // polled again, so a missed wake costs a short delay and not a hang.
    changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return woken; });
    woken = false;
  }
};

// Records what is offered for publication.
struct RecordingOutlet final : GossipOutlet {
  // Both references belong to the node, so the outlet must not be used after the node is
  // destroyed.
  std::mutex& mutex;
  std::vector<Publication>& offered;
  RecordingOutlet(std::mutex& m, std::vector<Publication>& o) : mutex(m), offered(o) {}
  // Reports every offer as accepted, so a body driven here never meets a refusing outlet.
  bool offer(std::string topic, Bytes data) override {
    std::lock_guard lock(mutex);
    offered.push_back({std::move(topic), std::move(data)});
    return true;
  }
};

}  // namespace

GroupNode::GroupNode(std::string display_name) : env{AppState(channel_.first, timers_, downloads::make_download_parts)} {
  auto opened = core::open_store(folder_.path() / "db");
  // Throws because the fatal assertions of the test library cannot be used in a constructor.
  if (!opened) throw std::runtime_error(opened.error().message);
  store_ = *opened;
  env.state.store_cell->set(store_);
  env.events = events;
  core::UserIdentity profile;
  profile.peer_id = peer_id.to_bytes();
  profile.display_name = std::move(display_name);
  // The keypair and peer id are declared after env, but their initialisers have run before this
  // body starts, so they are ready to be copied here.
  env.state.account->set(RunningIdentity{keypair, peer_id, folder_.path(), folder_.path(), false, nullptr, std::nullopt}, "",
                         std::move(profile));
  env.state.gossip_outlet->set(std::make_shared<RecordingOutlet>(gossip_mutex_, offered));
  // The hooks capture this node by address, so it must stay where it was built for as long as the
  // state may call them.
  env.state.groups->set_gossip(GroupGossip{
      [this](std::string topic, Bytes payload) {
        std::lock_guard lock(gossip_mutex_);
        published.push_back({std::move(topic), std::move(payload)});
      },
      [this](std::string topic) {
        std::lock_guard lock(gossip_mutex_);
        unsubscribed.push_back(std::move(topic));
      },
      [this](std::string group_id) {
        std::lock_guard lock(gossip_mutex_);
        providing.push_back(std::move(group_id));
      }});
  // Tasks are kept and not polled, so their effects do not appear unless a test runs them itself.
  env.state.groups->set_task_launcher([this](p2p::BoxFuture<void> task) {
    std::lock_guard lock(gossip_mutex_);
    launched.push_back(std::move(task));
  });
}

void GroupNode::serve_network() {
  // Empties the queue without waiting and returns when nothing is left. A command that matches no
  // branch is dropped together with its reply.
  while (auto command = channel_.second.try_recv()) {
    if (auto* subscribe = std::get_if<command::Subscribe>(&command->value)) {
      subscribed.push_back(subscribe->topic);
      if (subscribe->reply) {
        subscribe->reply->send(subscribe_failure.empty() ? Result<void>{} : fail(subscribe_failure));
      }
    } else if (auto* lookup = std::get_if<command::FindGroupMembers>(&command->value)) {
      ++member_lookups;
      lookup->reply.send(members);
    } else if (auto* query = std::get_if<command::KadQuery>(&command->value)) {
      // A card this node cannot open answers nothing: the lookup's channel just closes.
      ++card_lookups;
      // The answer is itself a receiver: the outcome is sent first, then the receiver is handed
      // over. When no card matches, the unsent sender dies at the end of this branch.
      auto [outcome, lookup] = p2p::oneshot<std::optional<core::Group>>();
      // The query carries only a record key, so the key is computed from the id each card is filed
      // under. The id inside the card is not compared, which lets a test serve another group's
      // card.
      auto found = std::find_if(cards.begin(), cards.end(),
                                [&](const auto& card) { return core::group_record_key(card.first) == query->key; });
      if (found != cards.end()) outcome.send(found->second);
      query->reply.send(std::move(lookup));
    } else if (auto* members = std::get_if<command::RequestHistoryFromMembers>(&command->value)) {
      member_history_asked.push_back(members->group_id + " " + std::to_string(members->since));
    } else if (auto* put = std::get_if<command::PutRecord>(&command->value)) {
      put_records.emplace_back(put->key, put->value);
    } else if (auto* backfill = std::get_if<command::StartHistoryBackfill>(&command->value)) {
      // As the network task does: a run starts only when it can claim the group.
      backfills_asked.push_back(backfill->group_id);
      backfill_plans.push_back(backfill->group_id + ": " + debug_text(backfill->plan));
      const auto kind = plan_run_kind(backfill->plan);
      backfill->reply.send(env.state.history_backfills->claim(backfill->group_id, kind).has_value());
    } else if (auto* peers = std::get_if<command::GetConnectedPeers>(&command->value)) {
      peers->reply.send(connected);
    } else if (auto* forgetting = std::get_if<command::ForgetLiveTopic>(&command->value)) {
      live_forgotten.push_back(forgetting->topic);
    } else if (auto* query = std::get_if<command::ReplQuery>(&command->value)) {
      replica_queries.push_back(query->peers);
      // One receiver for each peer asked, in the same order. Each is filled before the list is
      // handed over, so the body never waits on a single peer.
      std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>> receivers;
      for (const auto& peer : query->peers) {
        auto [sender, receiver] = p2p::oneshot<Result<core::ReplQueryResponse>>();
        auto found = replicas.find(peer);
        sender.send(found != replicas.end() ? Result<core::ReplQueryResponse>(found->second) : fail("sin respuesta"));
        receivers.push_back(std::move(receiver));
      }
      query->reply.send(std::move(receivers));
    }
  }
}

CommandAnswer GroupNode::call(CommandBody body, const std::string& name, const nlohmann::json& args) {
  // The arguments are copied into shared ownership, so the future does not depend on the caller's
  // object.
  CommandFuture future = body(env, CommandArgs(name, std::make_shared<const nlohmann::json>(args)));
  auto target = std::make_shared<SignalWaker>();
  p2p::Context cx{p2p::Waker(target)};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The poll comes first because a body queues its network questions while it runs; serving
    // before it would find nothing on the first round.
    auto polled = future->poll(cx);
    if (polled.is_ready()) return polled.take();
    serve_network();
    target->wait_a_little();
  }
  ADD_FAILURE() << name << " gave no answer within 10 s";
  // The failure noted above does not stop the test, so the caller still needs an answer it can
  // inspect.
  return command_failure("no answer");
}

nlohmann::json answer_json(const CommandAnswer& answer) {
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  // Stops before reading a value that a failed answer does not have.
  if (!answer) return nullptr;
  return nlohmann::json::parse(*answer);
}

std::string failure_of(const CommandAnswer& answer) {
  EXPECT_FALSE(answer) << (answer ? *answer : "");
  return answer ? "" : answer.error();
}

// The cases share one node and run in order, so whatever one leaves in the store is seen by the
// next. A mismatch is reported with the command's name and the rest still run.
void expect_failures(GroupNode& node, std::span<const FailureCase> cases) {
  for (const FailureCase& c : cases) EXPECT_EQ(failure_of(node.call(c.body, c.name, c.args)), c.failure) << c.name;
}

}  // namespace corvetail::app::testing
