#pragma once
// The listeners of a long-running example node, opened from the address texts of its command line.
#include <cstdio>
#include <string>
#include <vector>

#include "core/node/main_swarm.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::examples {

/// Opens a listener on each address; false, saying which on stderr, at the first that fails.
inline bool listen_on_all(core::MainSwarm& swarm, const std::vector<std::string>& addresses) {
  for (const auto& text : addresses) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address || !swarm.listen_on(*address)) {
      std::fprintf(stderr, "cannot listen on %s\n", text.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace corvetail::examples
