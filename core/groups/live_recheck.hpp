#pragma once
// The catch-up state of the group open on screen. When peers join the open group's topic the
// node asks the Nerve nodes for history after a recent time (the watermark); a burst of arrivals
// gives one early catch-up (the first ticket) and one late one (the follow-up of the burst's
// last arrival). Tickets carry the generation of the opening they were made for, so a ticket
// outlived by a switch to another group, a closed screen or a later arrival ends unused.
//
// Times are Unix seconds. One mutex guards the state, held for one call.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::core {

struct RecheckTicket {
  enum class Kind : std::uint8_t { First, FollowUp };
  std::chrono::seconds delay{0};
  Kind kind = Kind::First;
  std::uint64_t arrival = 0;  // the arrival count when it was made
  std::string group_id;
  std::uint64_t generation = 0;
  bool operator==(const RecheckTicket&) const = default;
};

class LiveRecheck {
 public:
  /// The watermark trails the opening (and each catch-up) by this much.
  static constexpr std::int64_t kWatermarkLag = 120;

  /// Opens the group; a group without a stored message (newest time 0 or less) clears the state.
  void open(std::string_view group_id, std::int64_t newest_message_time, std::int64_t now);
  /// Clears the state when it holds `group_id`.
  void close(std::string_view group_id);
  /// The tickets of one peer arrival: none unless `group_id` is the open group.
  std::vector<RecheckTicket> on_peer_arrival(std::string_view group_id, std::int64_t now);
  /// The watermark when the ticket is still current; a first ticket clears the pending mark.
  std::optional<std::int64_t> take_ticket(const RecheckTicket& ticket);
  /// A catch-up found Nerve nodes at `now`.
  void mark_seen(std::string_view group_id, std::int64_t now);

  /// The watermark while `group_id` is the open group's record; none otherwise.
  std::optional<std::int64_t> watermark_for(std::string_view group_id) const;
  std::optional<std::string> open_group() const;

 private:
  struct Open {
    std::string group_id;
    std::int64_t watermark = 0;
    std::optional<std::int64_t> last_catch_up;
    std::uint64_t arrivals = 0;
    bool first_pending = false;
  };
  mutable std::mutex mutex_;
  std::optional<Open> open_;
  std::uint64_t generation_ = 0;
};

}  // namespace corvetail::core
