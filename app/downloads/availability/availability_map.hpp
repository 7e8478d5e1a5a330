#pragma once
// The availability thread's record per media object, and how messages and the periodic
// re-check turn into the changes the interface hears of. Owned by the one thread that runs it;
// no lock. Only objects that were parked or reported by the layer-1 fetch are tracked.
//
// Peers fill the map (every parked object enters it), so it is bounded at 4096 entries: before
// a new entry goes into a full map, entries not touched for 1800 s whose last summary was not
// "none" go, then the least recently touched of those, and only when nothing else can go, the
// least recently touched "none" entry.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/downloads/availability/availability_signal.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

enum class FullState : std::uint8_t { Parked = 0, Downloading = 1, Local = 2, Unknown = 3 };
enum class AvailabilityState : std::uint8_t { None = 0, Searching = 1, Available = 2, Never = 3 };

std::string_view full_state_text(FullState state);
std::string_view layer1_state_text(Layer1State state);
/// "—" for Never.
std::string_view availability_state_text(AvailabilityState state);

inline constexpr std::size_t kAvailabilityEntriesMax = 4096;
inline constexpr auto kAvailabilityQuietLife = std::chrono::seconds(1800);
inline constexpr auto kAvailabilityRecheckAfter = std::chrono::seconds(30);

/// What the thread asks the application about an object.
class AvailabilityProbe {
 public:
  virtual ~AvailabilityProbe() = default;
  /// 1: a parked object still counts as searching; 0: as none; 2: do not track it.
  virtual std::uint8_t media_hint(std::string_view cid) = 0;
  virtual FullState full_state(std::string_view cid) = 0;
  virtual bool still_parked(std::string_view cid) = 0;
};

struct AvailabilityChange {
  std::string cid;
  AvailabilityState state = AvailabilityState::None;
  FullState full = FullState::Unknown;
  Layer1State layer1 = Layer1State::Idle;
  AvailabilityState previous = AvailabilityState::Never;
};

/// The event's payload: {"cid","full","layer1","state"}, in that order.
std::string availability_json(const AvailabilityChange& change);
/// "[DISPONIBLE] <cid:16> <previous> → <state> · completo <full> · capa 1 <layer1>".
std::string availability_log_line(const AvailabilityChange& change);

class AvailabilityMap {
 public:
  explicit AvailabilityMap(AvailabilityProbe& probe) : probe_(probe) {}

  /// Applies one message at `now`; the changes to announce, in order.
  std::vector<AvailabilityChange> apply(const AvailabilitySignal& signal, p2p::Instant now);
  /// After 30 s without a message: parked entries whose park ended become "unknown"; trims.
  std::vector<AvailabilityChange> recheck(p2p::Instant now);

  std::size_t size() const { return entries_.size(); }
  bool tracks(std::string_view cid) const { return entries_.contains(std::string(cid)); }

 private:
  struct Entry {
    p2p::Instant touched_at;
    std::uint8_t media_hint = 0;
    FullState full = FullState::Unknown;
    Layer1State layer1 = Layer1State::Idle;
    AvailabilityState last_state = AvailabilityState::Never;
    FullState last_full = FullState::Unknown;
    Layer1State last_layer1 = Layer1State::Idle;
    AvailabilityState last_emitted = AvailabilityState::Never;
  };
  Entry* ensure(const std::string& cid, std::uint8_t hint, p2p::Instant now);
  Entry* find(const std::string& cid);
  void trim(p2p::Instant now);
  std::vector<AvailabilityChange> evaluate(const std::vector<std::string>& touched, p2p::Instant now);

  AvailabilityProbe& probe_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvetail::app::downloads
