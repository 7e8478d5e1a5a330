/*
 * Keeps one entry per object and turns signals and rechecks into the list of changes worth
 * telling. `apply` and `recheck` edit the entries and note the touched cids; both end in
 * `evaluate`, which derives the summary state and compares it with the last one seen. Only a park
 * or a layer 1 message creates an entry; other signals about an unknown cid are dropped. An entry
 * that becomes local is evaluated once more and then removed, and `trim` bounds the rest.
 */
#include "app/downloads/availability/availability_map.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/program/log_text.hpp"

namespace corvetail::app::downloads {
namespace {

// The order of the tests decides. Parked with layer 1 Found is Available, as Found wins over the
// park. Unknown with Exhausted is still Searching. Parked with Exhausted is None, and Parked with
// layer 1 Searching is Searching for hint 1 but None for hint 0.
AvailabilityState summary_of(FullState full, Layer1State layer1, std::uint8_t hint) {
  if (full == FullState::Downloading || full == FullState::Local || layer1 == Layer1State::Found) {
    return AvailabilityState::Available;
  }
  if (full == FullState::Unknown) return AvailabilityState::Searching;
  if (layer1 == Layer1State::Exhausted) return AvailabilityState::None;
  return hint == 1 ? AvailabilityState::Searching : AvailabilityState::None;
}

}  // namespace

std::string_view full_state_text(FullState state) {
  switch (state) {
    case FullState::Parked: return "parked";
    case FullState::Downloading: return "downloading";
    case FullState::Local: return "local";
    case FullState::Unknown: break;
  }
  return "unknown";
}

std::string_view layer1_state_text(Layer1State state) {
  switch (state) {
    case Layer1State::Idle: return "idle";
    case Layer1State::Searching: return "searching";
    case Layer1State::Found: return "found";
    case Layer1State::Exhausted: break;
  }
  return "exhausted";
}

std::string_view availability_state_text(AvailabilityState state) {
  switch (state) {
    case AvailabilityState::None: return "none";
    case AvailabilityState::Searching: return "searching";
    case AvailabilityState::Available: return "available";
    case AvailabilityState::Never: break;
  }
  return "—";
}

std::string availability_json(const AvailabilityChange& change) {
  nlohmann::ordered_json payload;
  payload["cid"] = change.cid;
  payload["full"] = full_state_text(change.full);
  payload["layer1"] = layer1_state_text(change.layer1);
  payload["state"] = availability_state_text(change.state);
  // dump() throws on text that is not valid UTF-8, so the cid must be valid.
  return payload.dump();
}

std::string availability_log_line(const AvailabilityChange& change) {
  return fmt::format("[DISPONIBLE] {} {} → {} · completo {} · capa 1 {}", swarm_task::truncate_utf8(change.cid, 16),
                     availability_state_text(change.previous), availability_state_text(change.state),
                     full_state_text(change.full), layer1_state_text(change.layer1));
}

// The pointer dies with its entry, so it must not be kept across `trim` or `evaluate`, which
// erase.
AvailabilityMap::Entry* AvailabilityMap::find(const std::string& cid) {
  auto found = entries_.find(cid);
  return found == entries_.end() ? nullptr : &found->second;
}

AvailabilityMap::Entry* AvailabilityMap::ensure(const std::string& cid, std::uint8_t hint, p2p::Instant now) {
  if (auto* entry = find(cid)) return entry;
  // Room is made before the insertion, so the new entry cannot be the one trimmed and the map does
  // not pass the bound.
  if (entries_.size() >= kAvailabilityEntriesMax) trim(now);
  Entry entry;
  entry.touched_at = now;
  entry.media_hint = hint;
  // The object may already be downloading or parked when it is first heard of, so the probe gives
  // the starting state.
  entry.full = probe_.full_state(cid);
  return &entries_.emplace(cid, entry).first->second;
}

std::vector<AvailabilityChange> AvailabilityMap::apply(const AvailabilitySignal& signal, p2p::Instant now) {
  std::vector<std::string> touched;
  // The condition keeps a late signal from undoing a newer state: a ParkLifted that arrives while
  // the entry is Downloading changes nothing.
  const auto set_full_if = [&](const std::string& cid, auto when, FullState to) {
    auto* entry = find(cid);
    if (!entry || !when(*entry)) return;
    if (entry->full != to) touched.push_back(cid);
    entry->full = to;
  };
  std::visit(
      [&](const auto& message) {
        using M = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<M, availability::Parked>) {
          Entry* entry = find(message.cid);
          if (!entry) {
            const auto hint = probe_.media_hint(message.cid);
            // This leaves only the visitor; `evaluate` then runs on an empty list and returns no
            // changes.
            if (hint == 2) return;
            entry = ensure(message.cid, hint, now);
          }
          entry->full = FullState::Parked;
          touched.push_back(message.cid);
        } else if constexpr (std::is_same_v<M, availability::ParkLifted>) {
          set_full_if(message.cid, [](const Entry& e) { return e.full == FullState::Parked; }, FullState::Unknown);
        } else if constexpr (std::is_same_v<M, availability::AllParksLifted>) {
          for (auto& [cid, entry] : entries_) {
            if (entry.full != FullState::Parked) continue;
            entry.full = FullState::Unknown;
            touched.push_back(cid);
          }
        } else if constexpr (std::is_same_v<M, availability::DownloadStarted>) {
          if (auto* entry = find(message.cid)) {
            entry->full = FullState::Downloading;
            touched.push_back(message.cid);
          }
        } else if constexpr (std::is_same_v<M, availability::DownloadLocal>) {
          if (auto* entry = find(message.cid)) {
            entry->full = FullState::Local;
            touched.push_back(message.cid);
          }
        } else if constexpr (std::is_same_v<M, availability::DownloadStopped>) {
          set_full_if(message.cid, [](const Entry& e) { return e.full == FullState::Downloading; },
                      FullState::Unknown);
        } else {
          // What remains is the layer 1 message. A new entry gets hint 1 without asking the probe,
          // so a parked object whose layer 1 is still searching reads as Searching, not None. An
          // existing entry keeps its own hint.
          ensure(message.cid, 1, now)->layer1 = message.state;
          touched.push_back(message.cid);
        }
      },
      signal);
  return evaluate(touched, now);
}

std::vector<AvailabilityChange> AvailabilityMap::recheck(p2p::Instant now) {
  std::vector<std::string> parked;
  for (const auto& [cid, entry] : entries_) {
    if (entry.full == FullState::Parked) parked.push_back(cid);
  }
  std::vector<std::string> touched;
  for (auto& cid : parked) {
    if (probe_.still_parked(cid)) continue;
    // The subscript finds an existing entry, since nothing is erased between the two loops.
    entries_[cid].full = FullState::Unknown;
    touched.push_back(std::move(cid));
  }
  trim(now);
  return evaluate(touched, now);
}

// Quiet entries that no longer say "none" go first; then, down to one place below the bound,
// the least recently touched non-"none" one; a map of "none" entries alone gives up its least
// recently touched, so a flood of parked objects cannot grow it without end.
void AvailabilityMap::trim(p2p::Instant now) {
  std::erase_if(entries_, [&](const auto& item) {
    const auto& entry = item.second;
    return entry.last_state != AvailabilityState::None && now - entry.touched_at >= kAvailabilityQuietLife;
  });
  while (entries_.size() >= kAvailabilityEntriesMax) {
    auto oldest = entries_.end();
    auto oldest_none = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // `pick` refers to one of the two iterators, so a single pass finds the oldest entry of both
      // groups; end() marks a group with no candidate yet.
      auto& pick = it->second.last_state == AvailabilityState::None ? oldest_none : oldest;
      if (pick == entries_.end() || it->second.touched_at < pick->second.touched_at) pick = it;
    }
    entries_.erase(oldest != entries_.end() ? oldest : oldest_none);
  }
}

std::vector<AvailabilityChange> AvailabilityMap::evaluate(const std::vector<std::string>& touched, p2p::Instant now) {
  std::vector<AvailabilityChange> changes;
  for (const auto& cid : touched) {
    auto found = entries_.find(cid);
    // `recheck` trims before it evaluates, so a touched entry may already be gone.
    if (found == entries_.end()) continue;
    auto& entry = found->second;
    // Being touched renews the entry's quiet life even when nothing about it changed.
    entry.touched_at = now;
    const auto state = summary_of(entry.full, entry.layer1, entry.media_hint);
    // All three parts count: with layer 1 Found, going from Unknown to Downloading is reported
    // although the state stays Available.
    const bool same = state == entry.last_state && entry.full == entry.last_full && entry.layer1 == entry.last_layer1;
    if (!same) {
      // An object that is available at its first evaluation is remembered but not reported.
      // `last_emitted` stays as it was, so the next change names the state last told, not this
      // silent one.
      const bool first_and_available =
          entry.last_state == AvailabilityState::Never && state == AvailabilityState::Available;
      entry.last_state = state;
      entry.last_full = entry.full;
      entry.last_layer1 = entry.layer1;
      if (!first_and_available) {
        changes.push_back(AvailabilityChange{cid, state, entry.full, entry.layer1, entry.last_emitted});
        entry.last_emitted = state;
      }
    }
    // This must come last, as `entry` refers into the erased element. A later park or layer 1
    // message starts a new entry.
    if (entry.full == FullState::Local) entries_.erase(found);
  }
  return changes;
}

}  // namespace corvetail::app::downloads
