// Fuzzes the peer-certificate checks and the presented-chain verifier with whatever a peer may
// present in a QUIC handshake. An accepted certificate must name the same peer through both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/transports/tls/certificate.hpp"
#include "p2p/transports/tls/verifier.hpp"

using namespace corvetail::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::ByteView input(data, size);
  auto parsed = tls::tls_parse_certificate(input);
  corvetail::ByteView chain[] = {input};
  auto verified = tls::verify_presented_certificates(chain, std::nullopt);
  if (parsed.has_value() != verified.has_value()) std::abort();
  if (parsed && tls::certificate_peer_id(*parsed) != *verified) std::abort();
  return 0;
}
