/*
 * Declares the state that lets a handshake stop at a pending read or write and go on at the next
 * poll, owning the framed stream until the result takes it over.
 */
#pragma once
// The three XX messages of a running handshake, as one resumable state machine.
#include <optional>

#include "p2p/transports/noise/lib.hpp"

namespace corvetail::p2p::noise {

class NoiseHandshake final : public Future<UpgradeOutcome> {
 public:
  NoiseHandshake(Config config, StreamBox stream, Role role);

  Poll<UpgradeOutcome> poll(Context& cx) override;

 private:
  enum class Step { SendEmpty, ReadEmpty, SendIdentity, ReadIdentity, Finish };
  Poll<tl::expected<void, Error>> send(Context& cx, const NoiseHandshakePayload& payload);
  PollIo<NoiseHandshakePayload> read_message(Context& cx);
  Poll<tl::expected<void, Error>> read_empty_message(Context& cx);
  Poll<tl::expected<void, Error>> read_identity_message(Context& cx);
  NoiseHandshakePayload identity_payload() const;
  UpgradeOutcome finish();
  void advance();

  Role role_;
  Framed framed_;
  SignedIdentity local_identity_;
  std::optional<CerthashSet> certhashes_;
  std::optional<PeerId> expected_peer_;
  std::optional<Bytes> remote_signature_;
  std::optional<PublicKey> remote_identity_;
  // Unset when the peer sent no extensions, which finish tells apart from an empty set.
  std::optional<CerthashSet> remote_extensions_;
  // Index, 0 to 3, into the step order of role_.
  int step_index_ = 0;
  // True once the current send step's payload is in the write queue.
  bool queued_ = false;
};

}  // namespace corvetail::p2p::noise
