/*
 * Judges a failed request first by its failure kind and then, for an I/O failure that carries an
 * error, by that error's kind; whatever is not listed counts as not lost.
 */
#include "app/swarm_task/connection_lost.hpp"

namespace corvetail::app::swarm_task {

bool is_connection_lost(const p2p::request_response::OutboundFailure& failure) {
  using Kind = p2p::request_response::OutboundFailure::Kind;
  if (failure.kind == Kind::ConnectionClosed) return true;
  if (failure.kind != Kind::Io || !failure.error) return false;
  switch (failure.error->kind()) {
    case p2p::IoErrorKind::ConnectionReset:
    case p2p::IoErrorKind::ConnectionAborted:
    case p2p::IoErrorKind::NotConnected:
    case p2p::IoErrorKind::BrokenPipe: return true;
    default: return false;
  }
}

}  // namespace corvetail::app::swarm_task
