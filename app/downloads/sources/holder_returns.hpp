#pragma once
// HolderReturns: which connections of a peer are his returns, and the budget of the lines his
// returns write. A return (his program or his link again) lifts the parks that wait for him,
// has what waits for him asked at once and gives each of those asks two asks again, 5 s apart
// (retries/holder_return.hpp). A link that drops and comes again every second made each of its
// connections such a return: parks lifted and asks made again round after round, the asks
// again never running out, and the lines of each round written every second. So a connection
// within 10 s of his previous one is the same return: none of that runs again, and the asks
// again of that return keep counting down (10 s is their span, two of 5 s). The 10 s run from
// his latest connection, so a link that keeps coming and going is one return until it has
// stayed up or away for 10 s.
//
// The lines about a holder's return (his parks lifted and requeued, what waited for him asked,
// what he lacks asked of him again) share one budget of his, p2p::LogBudget's: 32 lines in 10
// minutes, the rest counted and told in one line of a later window ("[FUENTES] 40 return of
// <peer> log lines left out"). A line that speaks of asking him only belongs to his return
// while he is back, for 30 s from it (a preparation that asks him first): it takes from his
// budget then, and from nobody's after. His first connection in this run is no return of his
// in this sense: it lifts every park, the asks that follow are everybody's, and their lines
// leave his budget whole for his returns.
//
// Peers connect at will, so at most 1024 of them are kept: past that, those not heard of for 10
// minutes go first, then the one heard of longest ago. Any thread: one mutex over the map, held
// for the map work (a budget's summary line is written under it).
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "p2p/core/log_budget.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kSameReturnWithin = std::chrono::seconds(10);
inline constexpr auto kBackFor = std::chrono::seconds(30);
inline constexpr int kReturnLines = 32;
inline constexpr auto kReturnLinesWindow = std::chrono::minutes(10);
inline constexpr std::size_t kReturnsKeptMax = 1024;

class HolderReturns {
 public:
  /// A connection of `peer` at `now`: true when it is a return (none of his came in the 10 s
  /// before); noted either way.
  bool connected(const p2p::PeerId& peer, p2p::Instant now);
  /// Whether a line about `peer`'s return may be written at `now`; it takes from his budget.
  bool line(const p2p::PeerId& peer, p2p::Instant now);
  /// Whether a line about asking `peer` may be written at `now`: from his budget while he is
  /// back (a return of his after an earlier connection, at most 30 s ago), always otherwise.
  bool line_while_back(const p2p::PeerId& peer, p2p::Instant now);

 private:
  struct Holder {
    std::optional<p2p::Instant> connected_at;
    /// His latest return after an earlier connection.
    std::optional<p2p::Instant> returned_at;
    p2p::Instant heard_at;
    p2p::LogBudget lines;
  };
  /// Under the lock: his entry, made (room made first) when he has none.
  Holder& holder(const p2p::PeerId& peer, p2p::Instant now);
  void make_room(p2p::Instant now);

  std::mutex mutex_;
  std::unordered_map<p2p::PeerId, Holder> holders_;
};

}  // namespace corvetail::app::downloads
