#include "app/downloads/sources/not_found_park.hpp"

#include <algorithm>

namespace corvetail::app::downloads {
namespace {

// The holders named now, then those named before, each once, at most kParkHoldersMax.
std::vector<p2p::PeerId> merged_holders(std::span<const p2p::PeerId> named, const std::vector<p2p::PeerId>& before) {
  std::vector<p2p::PeerId> holders;
  const auto add = [&](const p2p::PeerId& peer) {
    if (holders.size() < kParkHoldersMax && std::find(holders.begin(), holders.end(), peer) == holders.end()) {
      holders.push_back(peer);
    }
  };
  for (const auto& peer : named) add(peer);
  for (const auto& peer : before) add(peer);
  return holders;
}

}  // namespace

NotFoundPark::NotFoundPark(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<core::DialNotifier> network,
                           std::shared_ptr<AvailabilityOutlet> availability)
    : timers_(std::move(timers)), network_(std::move(network)), availability_(std::move(availability)) {}

bool NotFoundPark::is_live(const Entry& entry, p2p::Instant now) const {
  if (now >= entry.until) return false;
  return !(entry.kind == ParkKind::Transient && entry.generation != network_->current_generation());
}

void NotFoundPark::park(std::string_view cid, ParkKind kind, std::span<const p2p::PeerId> holders) {
  const auto now = timers_->now();
  std::vector<std::string> evicted;
  {
    std::lock_guard lock(parks_mutex_);
    auto found = parks_.find(std::string(cid));
    if (found == parks_.end()) {
      evicted = make_room_locked(now);
      found = parks_.emplace(std::string(cid), Entry{}).first;
    }
    auto& entry = found->second;
    entry = Entry{now + kParkDuration, network_->current_generation(), kind, merged_holders(holders, entry.holders)};
  }
  for (const auto& gone : evicted) availability_send_v1(*availability_, gone);
  if (kind == ParkKind::NotFound) send_availability_signal(*availability_, availability::Parked{std::string(cid)});
}

// Parks that no longer count go first; when all count, the one parked earliest (its `until`
// is the earliest, every park lasting the same) makes room.
std::vector<std::string> NotFoundPark::make_room_locked(p2p::Instant now) {
  std::vector<std::string> evicted;
  if (parks_.size() < kParksMax) return evicted;
  for (auto it = parks_.begin(); it != parks_.end();) {
    if (is_live(it->second, now)) {
      ++it;
    } else {
      evicted.push_back(it->first);
      it = parks_.erase(it);
    }
  }
  while (parks_.size() >= kParksMax) {
    auto oldest = std::min_element(parks_.begin(), parks_.end(),
                                   [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
    evicted.push_back(oldest->first);
    parks_.erase(oldest);
  }
  return evicted;
}

void NotFoundPark::park_not_found(std::string_view cid, std::span<const p2p::PeerId> holders) {
  park(cid, ParkKind::NotFound, holders);
}

void NotFoundPark::park_transient(std::string_view cid, std::span<const p2p::PeerId> holders) {
  park(cid, ParkKind::Transient, holders);
}

void NotFoundPark::unpark(std::string_view cid) {
  bool removed = false;
  {
    std::lock_guard lock(parks_mutex_);
    removed = parks_.erase(std::string(cid)) > 0;
  }
  if (removed) availability_send_v1(*availability_, cid);
}

bool NotFoundPark::clear_transient_park(std::string_view cid) {
  std::lock_guard lock(parks_mutex_);
  auto found = parks_.find(std::string(cid));
  if (found == parks_.end() || found->second.kind != ParkKind::Transient) return false;
  parks_.erase(found);
  return true;
}

bool NotFoundPark::is_parked_not_found(std::string_view cid) const {
  const auto now = timers_->now();
  std::lock_guard lock(parks_mutex_);
  auto found = parks_.find(std::string(cid));
  return found != parks_.end() && is_live(found->second, now);
}

bool NotFoundPark::expire_locked(std::string_view cid, p2p::Instant now) {
  auto found = parks_.find(std::string(cid));
  if (found == parks_.end() || is_live(found->second, now)) return false;
  parks_.erase(found);
  return true;
}

bool NotFoundPark::park_state(std::string_view cid) {
  const auto now = timers_->now();
  bool dropped = false;
  {
    std::lock_guard lock(parks_mutex_);
    auto found = parks_.find(std::string(cid));
    if (found != parks_.end() && is_live(found->second, now)) return true;
    dropped = expire_locked(cid, now);
  }
  if (dropped) availability_send_v1(*availability_, cid);
  return false;
}

bool NotFoundPark::expire_park(std::string_view cid) {
  const auto now = timers_->now();
  bool dropped = false;
  {
    std::lock_guard lock(parks_mutex_);
    dropped = expire_locked(cid, now);
  }
  if (dropped) availability_send_v1(*availability_, cid);
  return dropped;
}

bool NotFoundPark::is_not_found_park(std::string_view cid) const {
  const auto now = timers_->now();
  std::lock_guard lock(parks_mutex_);
  auto found = parks_.find(std::string(cid));
  return found != parks_.end() && found->second.kind == ParkKind::NotFound && found->second.until > now;
}

std::vector<std::string> NotFoundPark::lift_parks_on_new_peer(std::string_view peer) {
  {
    std::lock_guard lock(seen_mutex_);
    if (!seen_.emplace(peer).second) return {};
    seen_order_.emplace_back(peer);
    while (seen_order_.size() > kSeenPeersMax) {
      seen_.erase(seen_order_.front());
      seen_order_.pop_front();
    }
  }
  std::unordered_map<std::string, Entry> taken;
  {
    std::lock_guard lock(parks_mutex_);
    taken.swap(parks_);
  }
  std::vector<std::string> lifted;
  lifted.reserve(taken.size());
  for (auto& [cid, entry] : taken) lifted.push_back(cid);
  if (!lifted.empty()) send_availability_signal(*availability_, availability::AllParksLifted{});
  return lifted;
}

std::vector<std::string> NotFoundPark::lift_parks_of_holder(const p2p::PeerId& holder) {
  std::vector<std::string> lifted;
  {
    std::lock_guard lock(parks_mutex_);
    std::erase_if(parks_, [&](const auto& item) {
      const auto& holders = item.second.holders;
      if (std::find(holders.begin(), holders.end(), holder) == holders.end()) return false;
      lifted.push_back(item.first);
      return true;
    });
  }
  for (const auto& cid : lifted) availability_send_v1(*availability_, cid);
  return lifted;
}

std::size_t NotFoundPark::size() const {
  std::lock_guard lock(parks_mutex_);
  return parks_.size();
}

std::size_t NotFoundPark::seen_peers() const {
  std::lock_guard lock(seen_mutex_);
  return seen_.size();
}

}  // namespace corvetail::app::downloads
