#include "app/pchat/host/pchat_host.hpp"

#include <algorithm>
#include <chrono>

#include "core/node/dial_notifier.hpp"

namespace corvetail::app::pchat {

std::vector<std::string> chat_relay_urls(AliveNerveUrls& alive, core::RelayMemory* memory, p2p::Instant now) {
  std::set<std::string> urls;
  {
    std::lock_guard lock(alive.mutex);
    urls = alive.urls;
  }
  if (memory) return memory->relay_url_memory(urls, now);
  return {urls.begin(), urls.end()};
}

std::int64_t PchatHost::host_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since).count();
}

std::vector<std::string> PchatHost::host_relay_urls() {
  return chat_relay_urls(*parts_.alive_nerves, parts_.relay_memory.get(), parts_.timers->now());
}

p2p::BoxFuture<void> PchatHost::host_ready() {
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

std::string PchatHost::host_display_name() { return parts_.account->display_name(); }

tl::expected<void, std::string> PchatHost::host_rename_profile(std::string name) {
  if (auto saved = parts_.account->save_display_name(std::move(name)); !saved) {
    return tl::unexpected(saved.error().message);
  }
  return {};
}

void PchatHost::host_notify_ui(const PchatUiEvent& event) {
  std::shared_ptr<const PchatUiNotifier> notifier;
  {
    std::lock_guard lock(app_mutex_);
    notifier = notifier_;
  }
  if (notifier) notifier->notify(event);
}

bool pchat_host_setup(PchatHost& host, PchatAppHandle app) {
  std::lock_guard lock(host.app_mutex_);
  if (host.notifier_) return false;
  host.notifier_ = std::make_shared<const PchatUiNotifier>(std::move(app.emit));
  return true;
}

std::uint64_t PchatHost::host_network_seq() { return core::dial_notifier()->current_generation(); }

p2p::BoxFuture<void> PchatHost::host_wait_network_change(std::uint64_t seen) {
  return p2p::make_future<void>([seen, notifier = core::dial_notifier()](p2p::Context& cx) -> p2p::Poll<void> {
    // Registered before the look, so a change in between still wakes this task.
    notifier->register_dial_waker(cx.waker());
    if (notifier->current_generation() != seen) return p2p::ready;
    return p2p::pending;
  });
}

}  // namespace corvetail::app::pchat
