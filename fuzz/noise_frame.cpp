// Feeds arbitrary bytes to the Noise frame reader in both phases: frames, handshake
// messages and payload records must fail cleanly, never crash.
#include <cstddef>
#include <cstdint>

#include "p2p/transports/noise/io/framed.hpp"

using namespace corvetail;
using namespace corvetail::p2p::noise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  (void)decode_payload(input);

  // A responder waiting for message 1, then for message 3.
  NoiseCodec handshake(HandshakeState(Role::Responder, {}, DhKeypair::from_secret(Key32{1})));
  Bytes source(input.begin(), input.end());
  for (int i = 0; i < 4; ++i) {
    auto payload = handshake.decode_handshake(source);
    if (!payload || !*payload) break;
    Bytes reply;
    if (!handshake.encode(NoiseHandshakePayload{}, reply)) break;
  }

  // A transport-phase codec reading every frame it is given.
  HandshakeState initiator(Role::Initiator, {}, DhKeypair::from_secret(Key32{2}));
  HandshakeState responder(Role::Responder, {}, DhKeypair::from_secret(Key32{3}));
  for (int i = 0; i < 3; ++i) {
    Bytes message, payload;
    (void)(i % 2 == 0 ? initiator : responder).write_message({}, message);
    (void)(i % 2 == 0 ? responder : initiator).read_message(message, payload);
  }
  NoiseCodec transport(*responder.into_transport());
  source.assign(input.begin(), input.end());
  for (;;) {
    auto plaintext = transport.decode_transport(source);
    if (!plaintext || !*plaintext) break;
  }
  return 0;
}
