/*
 * Turns an optional text into a peer id through successive refusals, so a caller gets a hint or
 * none and never an error.
 */
#include "app/commands/media/on_demand/author_hint.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"

namespace corvetail::app {

std::optional<p2p::PeerId> author_hint(const std::optional<std::string>& author, const p2p::PeerId& own,
                                       std::string_view cid, std::string_view tag) {
  if (!author || author->empty()) return std::nullopt;
  auto peer = p2p::PeerId::from_str(*author);
  if (!peer) {
    spdlog::info("{} {} pista de autor ilegible (len={}) — se ignora", tag, swarm_task::truncate_utf8(cid, 16),
                 author->size());
    return std::nullopt;
  }
  // Compared after parsing, as peer ids and not as text.
  if (*peer == own) return std::nullopt;
  return *peer;
}

}  // namespace corvetail::app
