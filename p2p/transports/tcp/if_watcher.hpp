#pragma once
// The interface watcher: the machine's IP addresses, as they come and go.
//
// After it is made, the watcher yields Up for every address present at that moment, then Up
// or Down for each later change (netlink's RTM_NEWADDR / RTM_DELADDR). Pending means nothing
// new for now; the polling task is woken when the kernel reports something.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/transports/tcp/socket_address.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

/// An address with its prefix length.
struct IpNetwork {
  IpAddress address;
  std::uint8_t prefix_length = 0;
  bool operator==(const IpNetwork&) const = default;
};

struct IfEvent {
  enum class Kind : std::uint8_t { Up, Down };
  Kind kind;
  IpNetwork network;
  bool operator==(const IfEvent&) const = default;
};

class IfWatcher {
 public:
  virtual ~IfWatcher() = default;
  /// The next event, an error (the watcher goes on), or pending.
  virtual Poll<IoResult<IfEvent>> poll_next(Context& cx) = 0;
};

using IfWatcherFactory = std::function<IoResult<std::unique_ptr<IfWatcher>>()>;

/// The machine's addresses now, from getifaddrs.
IoResult<std::vector<IpNetwork>> current_interface_addresses();

/// The Linux watcher: a route netlink socket subscribed to the address groups, seeded from
/// getifaddrs. When the kernel drops notifications (ENOBUFS) the error is reported and the
/// next poll compares the known addresses with getifaddrs again.
IoResult<std::unique_ptr<IfWatcher>> make_netlink_if_watcher(asio::io_context& io);

}  // namespace corvetail::p2p
