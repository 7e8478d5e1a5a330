#include "app/pchat/host/activation_tasks.hpp"

#include "app/group_tasks/group_cards.hpp"
#include "app/pchat/service/activation_workers.hpp"
#include "app/pchat/service/chat_history_preview.hpp"
#include "app/state/mobile_profile.hpp"

namespace corvetail::app::pchat {

bool activate_group_on_host(const AppState& state, const std::string& group_id) {
  return activate_group(state, group_id);
}

void start_activation_tasks(const AppState& state, std::shared_ptr<PchatService> service,
                            const std::function<void(p2p::BoxFuture<void>)>& spawn) {
  // Both queues live as long as their owners, which these handles keep.
  std::shared_ptr<ActivationQueue> groups(state.groups, &state.groups->activation_queue());
  std::shared_ptr<HistPreviewQueue> previews(service, &service->hist_previews());
  // A connected Nerve node whose address has not reached the relay memory yet would miss the
  // first push of the activation's registration.
  RelayHandOverParts relays{[service] { return service->env().host_ready(); },
                            [nerves = state.nerve_peer_ids] { return nerves->size() > 0; },
                            [service] { return !service->env().host_relay_urls().empty(); }, state.timers};
  ActivationWorkerParts worker{groups, previews, state.timers, std::move(relays),
                               [state](const std::string& group_id) { return activate_group_on_host(state, group_id); }};
  PreviewDispatcherParts dispatcher{
      previews,
      state.timers,
      state.nerve_peer_ids,
      [] { return mobile_profile().effective_state().unmetered; },
      [state, service](const PreviewEntry& entry) {
        return p2p::boxed(run_chat_history_preview(state, [service] { return service->env().host_ready(); }, entry));
      },
      spawn};
  spawn(p2p::boxed(run_activation_worker(std::move(worker))));
  spawn(p2p::boxed(run_preview_dispatcher(std::move(dispatcher))));
}

}  // namespace corvetail::app::pchat
