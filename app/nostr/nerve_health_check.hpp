#pragma once
// Taking dead Nerve nodes away again: every 30 s each Nerve known (the lines of
// "nerve_nodes.txt", then the announced ones) is asked for "/health", all at once. The
// answering set follows the answers, with 30 s of grace for those that answered before; a line
// of the file goes once its Nerve has not answered for 30 s in a row. A check in which no
// Nerve answered at all removes no line: an outage of this node's own network must not empty
// the user's list.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/nostr/discovery_context.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::nostr {

inline constexpr p2p::Duration kNerveGrace = std::chrono::seconds(30);

struct NerveProbeResult {
  std::string url;
  bool answered = false;
};

struct NerveVerdicts {
  std::vector<std::string> keep;  // file lines to keep, in probe order
  std::vector<std::pair<std::string, p2p::Duration>> dead;
  std::vector<std::pair<std::string, p2p::Duration>> failing;
  std::set<std::string> answering;
};

/// One check's judgement; `failures` (first failure of each URL's current run) is carried from
/// check to check.
NerveVerdicts classify_nerve_probes(std::map<std::string, p2p::Instant>& failures, p2p::Instant now,
                                    const std::set<std::string>& answering_before, const std::set<std::string>& file_set,
                                    const std::vector<NerveProbeResult>& results, p2p::Duration grace = kNerveGrace);

/// The targets of one check: the file's lines, then the announced URLs (trailing "/" removed)
/// not already among them.
std::vector<std::string> nerve_targets(const std::vector<std::string>& lines, const std::vector<NerveNodeInfo>& announced);

/// Never ends: first check 3 s after the start, then 30 s after the end of each.
p2p::Task<void> check_nerve_health(DiscoveryContext context);

}  // namespace corvetail::app::nostr
