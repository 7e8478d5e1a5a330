// Multicast DNS datagrams as a discovery task receives them from any host on the link.
#include <cstddef>
#include <cstdint>

#include "p2p/protocols/mdns/mdns_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::p2p;
  static const PeerId local = PeerId::random();
  const SocketAddr from{proto::Ip4{{192, 168, 1, 7}}, 5353};
  auto packet = mdns_parse_packet(corvetail::ByteView(data, size), from);
  if (!packet || !*packet) return 0;
  if (const auto* response = std::get_if<MdnsResponse>(&**packet)) {
    (void)mdns_extract_discovered(*response, Instant{}, local);
  }
  return 0;
}
