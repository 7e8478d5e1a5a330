// The service's node table: what each delivery node last told, and whether it stopped
// answering. Each writer replaces an entry whole under the table's mutex.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {
namespace {

// Both pauses are in seconds, the unit of host_now: one hour and five minutes.
constexpr std::int64_t kClockWarningPause = 3'600;
constexpr std::int64_t kNoNodeWarningPause = 300;

/// Whether a warning last given at `last` (0: never) may be given again at `now`; a clock that
/// went back warns again.
bool warning_due(std::int64_t last, std::int64_t now, std::int64_t pause) {
  // With a pause of 300 and a last warning at 1000, 1299 is too early, 1300 is due, and so is 999,
  // as the clock went back.
  return last == 0 || now < last || now - last >= pause;
}

// Keeps the first occurrence of each node and the order of the list. The search is linear, which
// suits short lists.
std::vector<std::string> without_repeats(std::vector<std::string> nodes) {
  std::vector<std::string> once;
  for (auto& node : nodes) {
    if (std::find(once.begin(), once.end(), node) == once.end()) once.push_back(std::move(node));
  }
  return once;
}

// Only a failed or timed-out call counts as silence; other call errors leave the table as it was.
bool counts_as_silence(const NodeCallError& error) {
  return std::holds_alternative<NodeCallError::Failed>(error.value) ||
         std::holds_alternative<NodeCallError::Timeout>(error.value);
}

}  // namespace

// Replacing the whole entry also clears the down mark, so a node that answered no longer counts as
// silent. Takes the table's mutex itself: callers must not hold it.
void PchatService::mark_node_inbox(const std::string& node, bool inbox) {
  const auto now = env_->host_now();
  std::lock_guard lock(node_table_mutex_);
  node_table_.insert_or_assign(node, NodeState{now, inbox, false, false});
}

void PchatService::mark_node_down(const std::string& node) {
  const auto now = env_->host_now();
  std::lock_guard lock(node_table_mutex_);
  node_table_.insert_or_assign(node, NodeState{now, false, false, true});
}

// Sorts the result of a call into an answer or silence. Any answer, even a refusal, returns before
// the node can be marked down; silence marks it down only when the network stayed the same during
// the call.
void PchatService::note_node_failure(const std::string& node, const NodeOutcome& outcome, bool network_changed) {
  if (outcome) {
    const auto& answer = outcome->outcome;
    if (const auto* rejected = std::get_if<NodeHttpOutcome::Rejected>(&answer.value)) {
      // Only a 401 with this error code speaks of the clock; other rejections change nothing here.
      if (rejected->status == 401 && node_error_code(outcome->response) == "stale_timestamp") warn_node_clock(node);
    } else if (answer.is<NodeHttpOutcome::Unsupported>()) {
      spdlog::debug("[PCHAT] {} no tiene bandeja", node);
      mark_node_inbox(node, false);
    }
    return;
  }
  if (!counts_as_silence(outcome.error())) return;
  if (network_changed) {
    spdlog::debug("[PCHAT] {} no contesta, pero sin red o con la red cambiando: no cuenta contra él", node);
    return;
  }
  spdlog::debug("[PCHAT] {} no contesta", node);
  const auto now = env_->host_now();
  std::lock_guard lock(node_table_mutex_);
  const auto found = node_table_.find(node);
  // Read before the entry is replaced, because the new one sets inbox to false; the third member
  // carries over whether the node offered an inbox until now.
  const bool had_inbox = found != node_table_.end() && found->second.inbox;
  node_table_.insert_or_assign(node, NodeState{now, false, had_inbox, true});
}

std::size_t PchatService::forget_down_nodes() {
  std::size_t forgotten = 0;
  {
    std::lock_guard lock(node_table_mutex_);
    // Erases the entries instead of clearing their mark, so these nodes read as unknown again.
    // Entries of nodes that answered stay.
    forgotten = std::erase_if(node_table_, [](const auto& entry) { return entry.second.down; });
  }
  if (forgotten > 0) spdlog::info("[PCHAT] red nueva: se vuelven a probar {} nodo(s) que no contestaban", forgotten);
  return forgotten;
}

std::vector<std::string> PchatService::fresh_inbox_nodes() {
  const auto now = env_->host_now();
  std::vector<std::string> fresh;
  std::lock_guard lock(node_table_mutex_);
  for (auto& node : without_repeats(env_->host_relay_urls())) {
    const auto found = node_table_.find(node);
    if (found == node_table_.end() || !found->second.inbox) continue;
    // An entry dated after now, as when the clock went back, has a negative age and does not count
    // as fresh; nor does one exactly kFreshInboxSeconds old.
    const auto age = now - found->second.at;
    if (age >= 0 && age < kFreshInboxSeconds) fresh.push_back(std::move(node));
  }
  return fresh;
}

// The result has one element per node asked for, in the same order, so callers can match them by
// index; an unknown node gives an empty one. One lock spans the loop, so the states belong to the
// same moment.
std::vector<std::optional<NodeState>> PchatService::node_states(const std::vector<std::string>& nodes) const {
  std::vector<std::optional<NodeState>> states;
  std::lock_guard lock(node_table_mutex_);
  for (const auto& node : nodes) {
    const auto found = node_table_.find(node);
    states.push_back(found == node_table_.end() ? std::nullopt : std::optional(found->second));
  }
  return states;
}

void PchatService::report_no_inbox_nodes(std::size_t live) {
  const auto now = env_->host_now();
  // Both wordings below share one pause: a warning about silent nodes also holds back the one
  // about having none alive for five minutes.
  if (!warning_due(last_no_node_warning_.load(), now, kNoNodeWarningPause)) return;
  last_no_node_warning_.store(now);
  if (live > 0) {
    spdlog::warn("[PCHAT] ninguno de los {} nodos vivos ofrece bandeja o contesta ahora: el buzón y el estado de la "
                 "cuenta esperan",
                 live);
  } else {
    spdlog::warn("[PCHAT] no hay ningún nodo vivo: el buzón y el estado de la cuenta esperan a la siguiente "
                 "comprobación de salud de los nodos");
  }
}

void PchatService::warn_node_clock(const std::string& node) {
  const auto now = env_->host_now();
  // The pause is shared by all nodes: after one node's warning, another's refusal within the hour
  // is not logged.
  if (!warning_due(last_clock_warning_.load(), now, kClockWarningPause)) return;
  last_clock_warning_.store(now);
  spdlog::warn("[PCHAT] el nodo {} rechaza las peticiones por la hora: el reloj de este dispositivo difiere más de 5 "
               "minutos del suyo",
               node);
}

// Takes a sequence value read earlier, before the call being judged. A host that keeps no sequence
// always gives true, so its failures are never held against a node.
bool PchatService::network_changed_since(std::uint64_t seq) {
  return !env_->host_tracks_network() || env_->host_network_seq() != seq;
}

}  // namespace corvetail::app::pchat
