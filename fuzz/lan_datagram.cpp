// Fuzzes the LAN discovery datagram reader: any bytes are refused or give a peer and at most 16
// addresses, each on a local network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/lan_broadcast/lan_datagram.hpp"
#include "app/node_lists/node_files.hpp"

using namespace corvetail::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto heard = lan_broadcast::parse_lan_datagram(corvetail::ByteView(data, size), "12D3KooWself");
  if (!heard) return 0;
  if (heard->second.empty() || heard->second.size() > lan_broadcast::kLanAddressesDialled) std::abort();
  for (const auto& address : heard->second) {
    if (!is_lan_dialable(address.to_string())) std::abort();
  }
  return 0;
}
