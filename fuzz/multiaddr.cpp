// Fuzzes the multiaddress readers: the input is tried as the byte form and as the text form.
// Whatever is accepted must survive a round trip through the other form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/multiformats/multiaddr.hpp"

using namespace corvetail::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::ByteView input(data, size);

  if (auto address = Multiaddr::from_bytes(input)) {
    const auto reparsed = Multiaddr::parse(address->to_string());
    if (!reparsed || *reparsed != *address) std::abort();
    std::size_t count = 0;
    for (const Protocol& protocol : *address) {
      (void)protocol_code(protocol);
      ++count;
    }
    if (count != address->size()) std::abort();
    Multiaddr popped = *address;
    while (popped.pop()) {
    }
  }

  if (auto address = Multiaddr::parse(corvetail::as_text(input))) {
    const auto decoded = Multiaddr::from_bytes(address->bytes());
    if (!decoded || *decoded != *address) std::abort();
    if (Multiaddr::parse(address->to_string()).value() != *address) std::abort();
  }
  return 0;
}
