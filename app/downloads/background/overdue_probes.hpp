#pragma once
// A background request past its due time and still unanswered usually sits on a connection
// that stopped carrying its source's replies, while another connection to the same source
// still works (a surplus connection the duplicate pruning keeps while it carries streams). The
// broad pass waits for every request it opened, so the whole download waits with that one
// until its 75 s limit. The lane asks the network task for an echo on every connection of such
// a source instead: a silent one is closed when another answered, and the request lost with it
// is repeated on the live one. Each source is asked at most once per 30 s.
#include <map>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/network_queues/swarm_command.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kOverdueProbeEvery = std::chrono::seconds(30);

class OverdueProbes {
 public:
  /// Asks for an echo check of every source of `job` the ledger finds overdue and not asked
  /// within the last 30 s; the sources asked now.
  std::vector<p2p::PeerId> probe(const DownloadJob& job, const ChunkLedger& ledger, SwarmCommandSender swarm,
                                 p2p::Instant now);

 private:
  /// Source -> when its connections were last asked for an echo.
  std::map<p2p::PeerId, p2p::Instant> asked_;
};

}  // namespace corvetail::app::downloads
