/*
 * Turns a message's content ids into download wishes and keeps offered wishes in a bounded
 * first-in, first-out queue. `take` and `poll_take` both remove from the front, so a wish reaches
 * whichever asks first. The queue and the one stored waker share a mutex, which ties an offer to
 * the consumer waiting for it.
 */
#include "app/state/media/media_wishes.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "app/program/log_text.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget full_queue_log{"[FEED]", "full download queue"};
p2p::LogBudget enqueued_log{"[FEED]", "enqueued"};

void add(std::vector<AutoFetchItem>& items, const std::string& cid, std::optional<std::string> hint,
         const std::optional<p2p::PeerId>& source_peer, const std::string& piece_of = {}) {
  if (cid.empty()) return;
  items.push_back(AutoFetchItem{cid, std::move(hint), source_peer, piece_of});
}

}  // namespace

std::vector<AutoFetchItem> auto_fetch_items(const core::ChatMessage& message,
                                            const std::optional<p2p::PeerId>& source_peer) {
  std::vector<AutoFetchItem> items;
  std::optional<std::string> main_hint;
  // Without a declared type the hint stays absent instead of becoming an empty string.
  if (!message.media_type.empty()) main_hint = message.media_type;
  add(items, message.media_cid, main_hint, source_peer);
  add(items, message.thumb_cid, "image/jpeg", source_peer);
  add(items, message.hls_init_cid, "video/mp4", source_peer, message.media_cid);
  // Ids are not compared with one another, so a segment listed twice gives two wishes.
  for (const auto& segment : message.hls_segment_cids) add(items, segment, "video/mp4", source_peer, message.media_cid);
  return items;
}

bool MediaWishes::offer(AutoFetchItem item) {
  std::lock_guard lock(mutex_);
  const auto cid_short = truncate_utf8(item.cid, 16);
  if (items_.size() >= capacity_) {
    if (full_queue_log.allow()) {
      spdlog::warn("[FEED] send failed for {}: la cola de descargas automáticas está llena ({})", cid_short, capacity_);
    }
    return false;
  }
  if (enqueued_log.allow()) {
    // Logged before the push, so the figure is the room this wish found: 4096 for the first one in
    // an empty queue of the default size.
    spdlog::info("[FEED] enqueued {} (capacity_before={})", cid_short, capacity_ - items_.size());
  }
  items_.push_back(std::move(item));
  // The waker is taken out as it is used: one registration gives one wake, and a consumer that
  // finds the queue empty again has to poll to be registered anew.
  if (waiting_) std::exchange(waiting_, std::nullopt)->wake();
  return true;
}

std::optional<AutoFetchItem> MediaWishes::take() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

p2p::Poll<AutoFetchItem> MediaWishes::poll_take(p2p::Context& cx) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) {
    // Stored under the same lock as the emptiness check, so no offer can slip in between
    // unnoticed. There is room for one waker, and a later poll replaces it.
    waiting_ = cx.waker();
    return p2p::pending;
  }
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::size_t MediaWishes::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace corvetail::app::swarm_task
