/*
 * Answers the private chat from the node's own state: store files, profile, clock and relay
 * candidates come straight from parts_, while requests that need the application go through
 * callbacks that pchat_host_setup hands over once. Such a method takes its pointer under
 * app_mutex_ and makes the call after the lock is released. Before setup, or with a callback left
 * empty, the request is dropped, with a warning for chat messages and album cards, and leaving a
 * group returns an error instead.
 */
#include "app/pchat/host/pchat_host.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "app/program/log_text.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/messaging/withdrawn_media.hpp"
#include "core/node/dial_notifier.hpp"

namespace corvetail::app::pchat {

std::vector<std::string> chat_relay_urls(AliveNerveUrls& alive, core::RelayMemory* memory, p2p::Instant now) {
  std::set<std::string> urls;
  {
    // Held just for the copy, so the relay memory merges its peers without blocking whoever
    // updates the alive set.
    std::lock_guard lock(alive.mutex);
    urls = alive.urls;
  }
  if (memory) return memory->relay_url_memory(urls, now);
  return {urls.begin(), urls.end()};
}

std::int64_t PchatHost::host_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounds down rather than towards zero: half a second before 1970 gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(since).count();
}

std::vector<std::string> PchatHost::host_relay_urls() {
  return chat_relay_urls(*parts_.alive_nerves, parts_.relay_memory.get(), parts_.timers->now());
}

p2p::BoxFuture<void> PchatHost::host_ready() {
  // Ready on the first poll, so a waiter never suspends here; it says nothing about whether the
  // application was handed over.
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

std::string PchatHost::host_display_name() { return parts_.account->display_name(); }

tl::expected<void, std::string> PchatHost::host_rename_profile(std::string name) {
  if (auto saved = parts_.account->save_display_name(std::move(name)); !saved) {
    return tl::unexpected(saved.error().message);
  }
  return {};
}

// None when no account runs, the cid is no slug id or the file does not open; an empty file gives
// empty bytes. The cid becomes a file name, so it is checked before the path is built.
std::optional<Bytes> PchatHost::host_vault_thumb_bytes(std::string_view cid) {
  const auto running = parts_.account->running();
  if (!running || !core::is_slug_id(cid)) return std::nullopt;
  std::ifstream in(running->account_folder / "thumbs" / std::string(cid), std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void PchatHost::host_notify_ui(const PchatUiEvent& event) {
  std::shared_ptr<const PchatUiNotifier> notifier;
  {
    // Copying the pointer keeps the notifier alive for the call below, and a handler that calls
    // back into this host does not meet a held mutex.
    std::lock_guard lock(app_mutex_);
    notifier = notifier_;
  }
  if (notifier) notifier->notify(event);
}

bool pchat_host_setup(PchatHost& host, PchatAppHandle app) {
  std::lock_guard lock(host.app_mutex_);
  // notifier_ doubles as the mark that setup happened; check and assignments share one lock, so of
  // two racing calls one wins.
  if (host.notifier_) return false;
  // Must precede the move of the whole handle below, or the notifier would receive a moved-from
  // emit. Events therefore go through notifier_, not through app_->emit.
  host.notifier_ = std::make_shared<const PchatUiNotifier>(std::move(app.emit));
  host.app_ = std::make_shared<const PchatAppHandle>(std::move(app));
  return true;
}

std::shared_ptr<const PchatAppHandle> PchatHost::app_handle() {
  std::lock_guard lock(app_mutex_);
  return app_;
}

void PchatHost::host_queue_group_activation(std::string group_id) {
  if (auto app = app_handle(); app && app->queue_group_activation) app->queue_group_activation(std::move(group_id));
}

void PchatHost::host_save_vault_thumb(std::string_view cid, ByteView jpeg) {
  const auto running = parts_.account->running();
  if (!running || !core::is_slug_id(cid)) return;
  const auto folder = running->account_folder / "thumbs";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream out(folder / std::string(cid), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  // A folder that could not be created also ends here, because the file then fails to open and the
  // write fails with it.
  if (!out) spdlog::warn("[ACCT] no se pudo guardar la miniatura de un archivo del baúl");
}

void PchatHost::host_remove_unreferenced_media(std::vector<std::string> cids) {
  if (const auto running = parts_.account->running()) {
    (void)core::remove_unreferenced_media(*parts_.store, running->account_folder, cids);
  }
}

void PchatHost::host_resend_card_retraction(const std::string& group_id, const std::string& card_id) {
  if (auto app = app_handle(); app && app->resend_card_retraction) app->resend_card_retraction(group_id, card_id);
}

void PchatHost::host_send_chat_message(const std::string& chat_id, const std::string& msg_id, Bytes envelope) {
  auto app = app_handle();
  if (!app || !app->send_chat_message) {
    spdlog::warn("[PCHAT] el mensaje {} del chat {} no sale: la app aún no está lista", short_id(msg_id),
                 short_id(chat_id));
    return;
  }
  app->send_chat_message(chat_id, msg_id, std::move(envelope));
}

void PchatHost::host_remove_deleted_album_cards(std::vector<AlbumCardRef> cards) {
  auto app = app_handle();
  if (!app || !app->remove_deleted_album_cards) {
    spdlog::warn("[ACCT] {} tarjeta(s) del álbum borrado en otro dispositivo sin quitar: la app aún no está lista",
                 cards.size());
    return;
  }
  app->remove_deleted_album_cards(std::move(cards));
}

void PchatHost::host_switch_content_filter(bool on) {
  if (auto app = app_handle(); app && app->switch_content_filter) app->switch_content_filter(on);
}

tl::expected<void, std::string> PchatHost::host_leave_group(std::string group_id) {
  auto app = app_handle();
  if (!app || !app->leave_group) return tl::unexpected(std::string("La aplicación aún no está lista para salir del grupo."));
  return app->leave_group(std::move(group_id));
}

std::uint64_t PchatHost::host_network_seq() { return core::dial_notifier()->current_generation(); }

p2p::BoxFuture<void> PchatHost::host_wait_network_change(std::uint64_t seen) {
  return p2p::make_future<void>([seen, notifier = core::dial_notifier()](p2p::Context& cx) -> p2p::Poll<void> {
    // Registered before the look, so a change in between still wakes this task.
    notifier->register_dial_waker(cx.waker());
    // Compares with the caller's number instead of waiting for the next change: with seen 4 and
    // the generation already 5, the first poll is ready and the change is not missed.
    if (notifier->current_generation() != seen) return p2p::ready;
    return p2p::pending;
  });
}

}  // namespace corvetail::app::pchat
