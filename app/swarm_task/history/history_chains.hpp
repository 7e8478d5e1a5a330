#pragma once
// HistoryChains: the pages the node asks of one peer for one group one after the other, each
// from where the one before ended, whose pages go to the history saver (a chain). Several moments
// start one: opening a group asks its members, a member arriving on the open group's topic is
// asked, a Nerve node met is asked, a full pass or its turn begins. While a chain of a group and
// peer runs, a start from its own first page or above brings nothing that chain will not bring,
// and is not sent: one chain per group and peer, so the peer is not asked every page twice and the
// asker's rate with it goes to pages it lacks. A start from below replaces the running chain,
// whose next page is then not asked.
//
// The network task asks whether a request may go out (`ask`); the saver, once it stored a page
// of a chain, says whether the chain goes on and from where (`stepped`); a request that ended
// without a page ends its chain (`failed`). A chain whose next page was not asked within
// `kChainNextPageWait` of its step, or that heard nothing for `kChainQuiet`, is over. Safe from
// any thread: one mutex, held for one call.
//
//   if (chains.ask(group, peer, start, now) == HistoryChains::Ask::Covered) return;  // not sent
//   chains.stepped(group, peer, asked, next, now);                                   // the saver
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/store/messages_read.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// Far more than the saver's store and the pause before a next page take.
inline constexpr p2p::Duration kChainNextPageWait = std::chrono::seconds(30);
/// Longer than a request may stay out, or a refused page waits to be asked again.
inline constexpr p2p::Duration kChainQuiet = std::chrono::minutes(3);

class HistoryChains {
 public:
  enum class Ask : std::uint8_t {
    Start,    // no chain ran: this one begins (or replaces one that began above it)
    Next,     // the next page of the running chain
    Out,      // the very page the running chain has out: not to be sent, nor failed
    Covered,  // the running chain brings it: not to be sent
  };

  Ask ask(const std::string& group_id, const p2p::PeerId& peer, const core::PageStart& start, p2p::Instant now);
  /// The saver stored the page asked from `asked`: the chain goes on from `next`, or is over.
  /// A page of a chain that was replaced changes nothing.
  void stepped(const std::string& group_id, const p2p::PeerId& peer, const core::PageStart& asked,
               const std::optional<core::PageStart>& next, p2p::Instant now);
  /// The request asked from `asked` ended without a page: its chain is over.
  void failed(const std::string& group_id, const p2p::PeerId& peer, const core::PageStart& asked);
  /// The peer came back: what its chain waited for may have gone with the connection it left by,
  /// so the chain is over, and whatever of it still comes changes nothing.
  void forget(const std::string& group_id, const p2p::PeerId& peer);
  /// Where the running chain of the group and peer began; none when none runs.
  std::optional<core::PageStart> running_from(const std::string& group_id, const p2p::PeerId& peer,
                                              p2p::Instant now) const;

 private:
  struct Chain {
    core::PageStart from;
    core::PageStart asked;                // out, with the saver, or waiting to be asked again
    std::optional<core::PageStart> next;  // stepped: the page it goes on with
    p2p::Instant touched{};
  };
  using Key = std::pair<std::string, p2p::PeerId>;
  static bool over(const Chain& chain, p2p::Instant now);

  mutable std::mutex mutex_;
  std::map<Key, Chain> chains_;
};

}  // namespace corvetail::app::swarm_task
