#include "app/swarm_task/history/history_chains.hpp"

namespace corvetail::app::swarm_task {

bool HistoryChains::over(const Chain& chain, p2p::Instant now) {
  return now - chain.touched >= (chain.next ? kChainNextPageWait : kChainQuiet);
}

HistoryChains::Ask HistoryChains::ask(const std::string& group_id, const p2p::PeerId& peer,
                                      const core::PageStart& start, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  // A chain whose step or next page got lost on the way leaves nothing behind.
  std::erase_if(chains_, [now](const auto& entry) { return over(entry.second, now); });
  auto found = chains_.find({group_id, peer});
  if (found == chains_.end()) {
    chains_.emplace(Key{group_id, peer}, Chain{start, start, std::nullopt, now});
    return Ask::Start;
  }
  auto& chain = found->second;
  if (chain.next && *chain.next == start) {
    chain.asked = start;
    chain.next.reset();
    chain.touched = now;
    return Ask::Next;
  }
  // Two moments that ask the same page at once (a member back on the topic and by a connection)
  // ask it once.
  if (!chain.next && chain.asked == start) return Ask::Out;
  // Its pages run from its first one to the end of the peer's history: anything above is in them.
  if (start.after >= chain.from.after) return Ask::Covered;
  chain = Chain{start, start, std::nullopt, now};
  return Ask::Start;
}

void HistoryChains::stepped(const std::string& group_id, const p2p::PeerId& peer, const core::PageStart& asked,
                            const std::optional<core::PageStart>& next, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = chains_.find({group_id, peer});
  if (found == chains_.end() || found->second.next || found->second.asked != asked) return;
  if (!next) {
    chains_.erase(found);
    return;
  }
  found->second.next = next;
  found->second.touched = now;
}

void HistoryChains::failed(const std::string& group_id, const p2p::PeerId& peer, const core::PageStart& asked) {
  std::lock_guard lock(mutex_);
  auto found = chains_.find({group_id, peer});
  if (found != chains_.end() && !found->second.next && found->second.asked == asked) chains_.erase(found);
}

void HistoryChains::forget(const std::string& group_id, const p2p::PeerId& peer) {
  std::lock_guard lock(mutex_);
  chains_.erase({group_id, peer});
}

std::optional<core::PageStart> HistoryChains::running_from(const std::string& group_id, const p2p::PeerId& peer,
                                                           p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  auto found = chains_.find({group_id, peer});
  if (found == chains_.end() || over(found->second, now)) return std::nullopt;
  return found->second.from;
}

}  // namespace corvetail::app::swarm_task
