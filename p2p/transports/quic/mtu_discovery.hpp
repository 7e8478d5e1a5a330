#pragma once
// Path MTU discovery as handed to the QUIC library: datagrams start at QUIC's 1200-byte floor
// and grow by probing, never past `upper_bound` (1452 bytes: a 1500-byte Ethernet MTU less
// IPv6 and UDP headers, so the same bound holds on both IP families).
//
// When to probe again, how long to wait after a black hole and the smallest step worth a probe
// are the library's own choices: it takes no setting for them.
#include <cstdint>

namespace corvetail::p2p::quic {

struct MtuDiscoveryConfig {
  std::uint16_t upper_bound = 1452;
};

}  // namespace corvetail::p2p::quic
