#pragma once
// The setup hook's "fetch_blocklist" slot: the blocklist task over the node's store, account
// folder and in-memory filter. The Nerve nodes found alive in this run stand for the discovered
// ones; "nerve_nodes.txt" is read at each pass.
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

/// The HTTP addresses of the Nerve nodes found alive so far (none before start-up sets them).
std::vector<std::string> alive_nerve_addresses(const AppState& state);

/// Does nothing while the store or the identity is missing.
void start_fetch_blocklist(asio::io_context& io, const AppState& state);

}  // namespace corvetail::app
