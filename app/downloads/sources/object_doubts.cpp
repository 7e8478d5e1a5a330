#include "app/downloads/sources/object_doubts.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {

ObjectDoubts::Entry& ObjectDoubts::touch_locked(std::string_view cid, p2p::Instant now) {
  auto found = entries_.find(std::string(cid));
  if (found == entries_.end()) {
    prune_locked(now);
    found = entries_.emplace(std::string(cid), Entry{}).first;
  }
  found->second.touched = now;
  return found->second;
}

const ObjectDoubts::Entry* ObjectDoubts::find_locked(std::string_view cid) const {
  auto found = entries_.find(std::string(cid));
  return found == entries_.end() ? nullptr : &found->second;
}

bool ObjectDoubts::marked_locked(const Entry& entry, const p2p::PeerId& peer, p2p::Instant now) const {
  auto found = entry.marked.find(peer);
  return found != entry.marked.end() && found->second > now;
}

void ObjectDoubts::prune_locked(p2p::Instant now) {
  // A mark lasts an hour from the touch that made it, so an entry untouched for an hour holds
  // no live mark.
  std::erase_if(entries_, [now](const auto& item) { return now - item.second.touched >= kDoubtsKeptFor; });
  while (entries_.size() >= kDoubtedObjectsMax) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
    entries_.erase(oldest);
  }
}

void ObjectDoubts::mark_locked(Entry& entry, const p2p::PeerId& peer, p2p::Instant now) {
  entry.marked.insert_or_assign(peer, now + kDoubtsKeptFor);
  for (auto& [size, record] : entry.sizes) std::erase(record.announcers, peer);
  std::erase_if(entry.sizes, [](const auto& item) { return item.second.announcers.empty() && item.second.failures == 0; });
}

void ObjectDoubts::log_marks(std::string_view cid, const std::vector<Mark>& marks) {
  for (const auto& mark : marks) {
    spdlog::warn("[FUENTES] {} queda señalada para {}: {} — no se le pide más este objeto en una hora",
                 core::peer_short(mark.peer), swarm_task::truncate_utf8(cid, 16), mark.reason);
  }
}

void ObjectDoubts::mark_peer(std::string_view cid, const p2p::PeerId& peer, std::string_view reason) {
  {
    std::lock_guard lock(mutex_);
    const auto now = timers_->now();
    mark_locked(touch_locked(cid, now), peer, now);
  }
  log_marks(cid, {Mark{peer, std::string(reason)}});
}

bool ObjectDoubts::is_marked(std::string_view cid, const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  return entry && marked_locked(*entry, peer, timers_->now());
}

bool ObjectDoubts::keeps_out(std::string_view cid, const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  if (!entry) return false;
  if (entry->repair && entry->repair->round_running && entry->repair->suspect == peer) return true;
  return marked_locked(*entry, peer, timers_->now());
}

std::vector<p2p::PeerId> ObjectDoubts::kept_out(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  std::vector<p2p::PeerId> peers;
  const auto* entry = find_locked(cid);
  if (!entry) return peers;
  const auto now = timers_->now();
  for (const auto& [peer, until] : entry->marked) {
    if (until > now) peers.push_back(peer);
  }
  const auto& repair = entry->repair;
  if (repair && repair->round_running && repair->suspect &&
      std::find(peers.begin(), peers.end(), *repair->suspect) == peers.end()) {
    peers.push_back(*repair->suspect);
  }
  return peers;
}

void ObjectDoubts::note_announced_size(std::string_view cid, const p2p::PeerId& peer, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  const auto now = timers_->now();
  auto& entry = touch_locked(cid, now);
  if (marked_locked(entry, peer, now)) return;
  for (auto& [other, record] : entry.sizes) {
    if (other != size) std::erase(record.announcers, peer);
  }
  auto found = entry.sizes.find(size);
  if (found == entry.sizes.end()) {
    if (entry.sizes.size() >= kSizesPerObjectMax) return;
    found = entry.sizes.emplace(size, SizeRecord{}).first;
  }
  auto& announcers = found->second.announcers;
  if (announcers.size() < kAnnouncersPerSizeMax && std::find(announcers.begin(), announcers.end(), peer) == announcers.end()) {
    announcers.push_back(peer);
  }
}

void ObjectDoubts::note_size_failed(std::string_view cid, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto& sizes = touch_locked(cid, timers_->now()).sizes;
  auto found = sizes.find(size);
  if (found == sizes.end()) {
    if (sizes.size() >= kSizesPerObjectMax) return;
    found = sizes.emplace(size, SizeRecord{}).first;
  }
  ++found->second.failures;
}

std::map<std::uint64_t, std::uint32_t> ObjectDoubts::size_failures(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  std::map<std::uint64_t, std::uint32_t> failures;
  if (const auto* entry = find_locked(cid)) {
    for (const auto& [size, record] : entry->sizes) {
      if (record.failures > 0) failures.emplace(size, record.failures);
    }
  }
  return failures;
}

bool ObjectDoubts::size_disputed(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  if (!entry) return false;
  // Marking a peer takes it off the announcers, so every announcer left is unmarked.
  return std::count_if(entry->sizes.begin(), entry->sizes.end(),
                       [](const auto& item) { return !item.second.announcers.empty(); }) >= 2;
}

std::optional<HashRepair> ObjectDoubts::repair(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  return entry ? entry->repair : std::nullopt;
}

void ObjectDoubts::set_repair(std::string_view cid, HashRepair repair) {
  std::lock_guard lock(mutex_);
  touch_locked(cid, timers_->now()).repair = std::move(repair);
}

void ObjectDoubts::forget_repair(std::string_view cid) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(std::string(cid));
  if (found != entries_.end()) found->second.repair.reset();
}

void ObjectDoubts::conclude(std::string_view cid, std::uint64_t verified_size) {
  std::vector<Mark> marks;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(cid));
    if (found == entries_.end()) return;
    auto& entry = found->second;
    const auto now = timers_->now();
    if (entry.repair && entry.repair->round_running && entry.repair->suspect) {
      marks.push_back(Mark{*entry.repair->suspect,
                           "sus trozos no casaban con el objeto, que se verificó con los de otras fuentes"});
    }
    for (const auto& [size, record] : entry.sizes) {
      if (size == verified_size) continue;
      for (const auto& peer : record.announcers) {
        marks.push_back(Mark{peer, fmt::format("anunció {} bytes; el objeto verificado tiene {}", size, verified_size)});
      }
    }
    entry.sizes.clear();
    entry.repair.reset();
    for (const auto& mark : marks) mark_locked(entry, mark.peer, now);
    entry.touched = now;
    if (entry.marked.empty()) entries_.erase(found);
  }
  log_marks(cid, marks);
}

}  // namespace corvetail::app::downloads
