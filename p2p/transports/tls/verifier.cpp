/*
 * Turns the presented chain into a peer id or a refusal text; the first failing step (count,
 * certificate, expected peer) decides the text.
 */
#include "p2p/transports/tls/verifier.hpp"

#include "p2p/transports/tls/certificate.hpp"

namespace corvetail::p2p::tls {

tl::expected<PeerId, std::string> verify_presented_certificates(std::span<const ByteView> chain,
                                                                const std::optional<PeerId>& expected_peer) {
  // The chain length is checked before anything in it is parsed.
  if (chain.size() != 1) return tl::unexpected(std::string(kOneCertificateOnly));
  auto parsed = tls_parse_certificate(chain.front());
  if (!parsed) return tl::unexpected(peer_cert_error_text(parsed.error()));
  PeerId peer = certificate_peer_id(*parsed);
  // With no expected peer, whichever identity the certificate proved is accepted and returned.
  if (expected_peer && *expected_peer != peer) return tl::unexpected(std::string(kUnexpectedPeer));
  return peer;
}

}  // namespace corvetail::p2p::tls
