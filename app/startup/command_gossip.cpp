#include "app/startup/command_gossip.hpp"

#include <spdlog/spdlog.h>

#include "app/state/state.hpp"
#include "app/swarm_task/command_offer.hpp"

namespace corvetail::app {
namespace {

class QueueOutlet final : public GossipOutlet {
 public:
  explicit QueueOutlet(SwarmCommandSender commands) : commands_(std::move(commands)) {}
  bool offer(std::string topic, Bytes data) override {
    return commands_.try_send(SwarmCommand{command::Publish{std::move(topic), std::move(data)}}).has_value();
  }

 private:
  SwarmCommandSender commands_;
};

}  // namespace

void connect_command_gossip(AppState& state) {
  const std::optional<SwarmCommandSender> commands = state.swarm_tx;
  state.gossip_outlet->set(std::make_shared<QueueOutlet>(state.swarm_tx));
  GroupGossip gossip;
  gossip.publish = [commands](std::string topic, Bytes payload) {
    swarm_task::offer_publication(commands, std::move(topic), std::move(payload));
  };
  gossip.unsubscribe = [commands](std::string topic) { swarm_task::offer_unsubscribe(commands, std::move(topic)); };
  gossip.start_providing = [commands](std::string group_id) {
    auto queue = *commands;
    if (!queue.try_send(SwarmCommand{command::StartProvidingGroup{group_id}})) {
      spdlog::warn("[NET] StartProviding dropped (channel full): {}", group_id);
    }
  };
  state.groups->set_gossip(std::move(gossip));
}

}  // namespace corvetail::app
