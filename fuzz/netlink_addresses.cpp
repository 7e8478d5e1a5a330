// Route netlink address datagrams, as the interface watcher receives them.
#include <cstddef>
#include <cstdint>

#include "p2p/transports/tcp/netlink_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)corvetail::p2p::decode_netlink_addresses(corvetail::ByteView(data, size));
  return 0;
}
