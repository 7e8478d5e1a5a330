/*
 * Goes once through the stored direct chats and hands each one that is not blocked to
 * start_direct_chat, with a pause after each so that the work does not come all at once. A list
 * that cannot be read ends the run with a warning and no second try.
 */
#include "app/pchat/service/chat_resumption.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

constexpr p2p::Duration kResumptionDelay = 6s;
constexpr p2p::Duration kResumptionGap = 150ms;

}  // namespace

// Takes the shared pointer by value: the coroutine keeps its own share of the service across the
// sleeps.
p2p::Task<void> resume_chats_at_start(std::shared_ptr<PchatService> service) {
  const auto timers = service->transport().timers;
  auto delay = timers->sleep(kResumptionDelay);
  co_await std::move(delay);
  // Listed after the delay, so a chat stored during those first seconds is included.
  auto chats = core::list_direct_chats(*service->env().host_store());
  if (!chats) {
    spdlog::warn("[PCHAT] no se pudieron listar los chats al arrancar: {}", chats.error().message);
    co_return;
  }
  std::size_t handled = 0;
  for (const auto& chat : *chats) {
    if (chat.state == core::kDirectChatBlocked) continue;
    // Read again: the chat may have changed, or gone, since the list was taken.
    start_direct_chat(*service, chat.chat_id);
    ++handled;
    auto gap = timers->sleep(kResumptionGap);
    co_await std::move(gap);
  }
  if (handled > 0) spdlog::info("[PCHAT] {} chat(s) suscritos y puestos al día al arrancar", handled);
}

}  // namespace corvetail::app::pchat
