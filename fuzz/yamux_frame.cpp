// Feeds arbitrary bytes to a yamux session as the peer's frames, in two pieces, and reads
// whatever streams it accepted: every input must be refused or handled, never crash.
#include <cstddef>
#include <cstdint>

#include "p2p/muxers/yamux/session.hpp"

using namespace corvetail;
using namespace corvetail::p2p::yamux;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  for (Mode mode : {Mode::Server, Mode::Client}) {
    Session session(Config{}.set_max_num_streams(8), mode);
    const std::size_t split = data[0] % size;
    ByteView input(data + 1, size - 1);
    const std::size_t first = std::min(split, input.size());
    if (session.receive(input.first(first)) && session.receive(input.subspan(first))) {
      std::uint8_t buffer[512];
      while (auto id = session.take_inbound()) {
        (void)session.read(*id, buffer);
        (void)session.write(*id, ByteView(buffer, 16));
        session.close(*id);
      }
    }
    session.consume_outgoing(session.outgoing().size());
  }
  return 0;
}
