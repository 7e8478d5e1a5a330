#pragma once
// Decoding of route netlink datagrams about addresses (RTM_NEWADDR, RTM_DELADDR), as the
// kernel sends them to subscribers and in answer to an address dump. Messages of other types
// are skipped; a malformed datagram is refused whole.
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "p2p/transports/tcp/if_watcher.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

struct NetlinkAddressBatch {
  /// New addresses as Up, removed ones as Down, in datagram order.
  std::vector<IfEvent> changes;
  /// An NLMSG_DONE closed a dump.
  bool done = false;
  /// The errno of an NLMSG_ERROR that carried one (0, an acknowledgement, is not kept).
  std::optional<int> error;
};

struct NetlinkDecodeError {
  std::string message;
};

tl::expected<NetlinkAddressBatch, NetlinkDecodeError> decode_netlink_addresses(ByteView datagram);

}  // namespace corvetail::p2p
