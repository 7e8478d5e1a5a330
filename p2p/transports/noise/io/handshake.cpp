/*
 * Drives one Noise XX handshake over a framed stream and ends with the remote PeerId and the
 * encrypted Output. Each poll resumes the step at step_index_: a send queues its payload once and
 * flushes it, a read waits for a whole frame and stores what the peer claims. Those claims are not
 * tied to the peer's static key until the last step, which moves the codec to the transport phase
 * and then checks signature, certificate hashes and peer id.
 */
#include "p2p/transports/noise/io/handshake.hpp"

#include <algorithm>

namespace corvetail::p2p::noise {
namespace {

using StepResult = tl::expected<void, Error>;

// Config::create signs these bytes and finish verifies them, so both must build them here: the
// 24-byte prefix, then the 32-byte key, 56 bytes in all.
Bytes signed_message(const Key32& static_public) {
  Bytes message = to_bytes(kStaticKeySignaturePrefix);
  append(message, static_public);
  return message;
}

}  // namespace

NoiseHandshake::NoiseHandshake(Config config, StreamBox stream, Role role)
    : role_(role),
      framed_(std::move(stream), NoiseCodec(HandshakeState(role, config.prologue, config.static_keypair))),
      local_identity_(std::move(config.identity)),
      certhashes_(std::move(config.certhashes)),
      expected_peer_(role == Role::Initiator ? std::move(config.expected_peer) : std::nullopt) {}

// One poll runs through as many steps as complete without waiting; a pending step keeps
// step_index_ and is entered again next time. Finish moves the codec out of framed_, so the future
// must not be polled again once it is ready.
Poll<UpgradeOutcome> NoiseHandshake::poll(Context& cx) {
  // The two orders interlock: each send on one side meets the matching read on the other, so
  // swapping steps in one array alone leaves both sides waiting or misreading.
  static constexpr Step kInitiator[] = {Step::SendEmpty, Step::ReadIdentity, Step::SendIdentity, Step::Finish};
  static constexpr Step kResponder[] = {Step::ReadEmpty, Step::SendIdentity, Step::ReadIdentity, Step::Finish};
  for (;;) {
    const Step step = (role_ == Role::Initiator ? kInitiator : kResponder)[step_index_];
    Poll<StepResult> done = pending;
    switch (step) {
      case Step::SendEmpty: done = send(cx, NoiseHandshakePayload{}); break;
      case Step::ReadEmpty: done = read_empty_message(cx); break;
      // The payload is rebuilt on each poll of this step, but send uses it only while queued_ is
      // false.
      case Step::SendIdentity: done = send(cx, identity_payload()); break;
      case Step::ReadIdentity: done = read_identity_message(cx); break;
      case Step::Finish: return finish();
    }
    if (done.is_pending()) return pending;
    if (!*done) return UpgradeOutcome(tl::unexpected(done->error()));
    advance();
  }
}

void NoiseHandshake::advance() {
  // Clearing queued_ with the step lets the next send queue its own payload; left set, that step
  // would only flush.
  ++step_index_;
  queued_ = false;
}

Poll<StepResult> NoiseHandshake::send(Context& cx, const NoiseHandshakePayload& payload) {
  // Queueing writes the next handshake message, so it must happen once per step. A poll that
  // resumes a pending flush skips it, or the payload would go out twice.
  if (!queued_) {
    auto ready = framed_.poll_ready(cx);
    if (ready.is_pending()) return pending;
    if (!*ready) return StepResult(tl::unexpected(Error::io(ready->error())));
    if (auto queued = framed_.queue(payload); !queued) return StepResult(tl::unexpected(Error::io(queued.error())));
    queued_ = true;
  }
  auto flushed = framed_.poll_flush(cx);
  if (flushed.is_pending()) return pending;
  if (!*flushed) return StepResult(tl::unexpected(Error::io(flushed->error())));
  return StepResult{};
}

PollIo<NoiseHandshakePayload> NoiseHandshake::read_message(Context& cx) {
  auto next = framed_.poll_next_payload(cx);
  if (next.is_pending()) return pending;
  if (!*next) return IoResult<NoiseHandshakePayload>(tl::unexpected(next->error()));
  // The stream ended between frames, yet each caller still needs a message, so a clean end is an
  // error here.
  if (!**next) return IoResult<NoiseHandshakePayload>(io_fail(IoErrorKind::UnexpectedEof, "eof"));
  return IoResult<NoiseHandshakePayload>(std::move(***next));
}

Poll<StepResult> NoiseHandshake::read_empty_message(Context& cx) {
  auto payload = read_message(cx);
  if (payload.is_pending()) return pending;
  if (!*payload) return StepResult(tl::unexpected(Error::io(payload->error())));
  // An extensions record that is present but empty counts 2 bytes and is refused; unknown fields
  // were skipped in decoding and count nothing.
  if (noise_payload_size(**payload) != 0) {
    return StepResult(tl::unexpected(Error::io(IoError(IoErrorKind::InvalidData, "Expected empty payload."))));
  }
  return StepResult{};
}

Poll<StepResult> NoiseHandshake::read_identity_message(Context& cx) {
  auto read = read_message(cx);
  if (read.is_pending()) return pending;
  if (!*read) return StepResult(tl::unexpected(Error::io(read->error())));
  NoiseHandshakePayload& payload = **read;
  auto key = PublicKey::try_decode_protobuf(payload.identity_key);
  if (!key) return StepResult(tl::unexpected(Error::invalid_key(key.error())));
  remote_identity_ = *key;
  // An empty signature leaves remote_signature_ unset, which finish reports as BadSignature.
  if (!payload.identity_sig.empty()) remote_signature_ = std::move(payload.identity_sig);
  if (payload.extensions) remote_extensions_ = decode_certhashes(payload.extensions->webtransport_certhashes);
  return StepResult{};
}

NoiseHandshakePayload NoiseHandshake::identity_payload() const {
  NoiseHandshakePayload payload;
  payload.identity_key = local_identity_.identity_key.encode_protobuf();
  payload.identity_sig = local_identity_.signature;
  // Only a responder announces its hashes; an initiator's certhashes_ is the set it demands in
  // finish.
  if (role_ == Role::Responder && certhashes_) {
    NoiseExtensions extensions;
    for (const Multihash& hash : *certhashes_) extensions.webtransport_certhashes.push_back(hash.to_bytes());
    payload.extensions = std::move(extensions);
  }
  return payload;
}

UpgradeOutcome NoiseHandshake::finish() {
  // This comes first because it yields the remote static key that the signature check needs.
  auto switched = NoiseCodec::into_transport(framed_.take_codec());
  if (!switched) return tl::unexpected(switched.error());
  auto& [remote_static, transport_codec] = *switched;
  framed_.set_codec(std::move(transport_codec));
  if (!remote_identity_) return tl::unexpected(Error::plain(Error::Kind::AuthenticationFailed));
  if (!remote_signature_ || !remote_identity_->verify(signed_message(remote_static), *remote_signature_)) {
    return tl::unexpected(Error::plain(Error::Kind::BadSignature));
  }
  if (role_ == Role::Initiator && certhashes_) {
    CerthashSet received = remote_extensions_.value_or(CerthashSet{});
    // std::includes needs sorted ranges, which std::set provides. If A and B are demanded,
    // receiving A, B and C passes and A alone fails; a missing extensions record fails even when
    // the demanded set is empty.
    if (!remote_extensions_ || !std::includes(received.begin(), received.end(), certhashes_->begin(), certhashes_->end())) {
      return tl::unexpected(Error::unknown_certhashes(*certhashes_, std::move(received)));
    }
  }
  PeerId remote = PeerId::from_public_key(*remote_identity_);
  if (expected_peer_ && *expected_peer_ != remote) return tl::unexpected(Error::plain(Error::Kind::UnexpectedKey));
  return Upgraded{remote, std::make_unique<noise::Output>(std::move(framed_))};
}

tl::expected<Config, Error> Config::create(const Keypair& keypair) {
  // The static key must exist before it can be signed, so the signature starts empty and is filled
  // in below.
  Config config{DhKeypair::generate(), SignedIdentity{keypair.public_key(), {}}, {}, std::nullopt, std::nullopt};
  auto signature = keypair.sign(signed_message(config.static_keypair.public_key()));
  if (!signature) return tl::unexpected(Error::signing(signature.error()));
  config.identity.signature = std::move(*signature);
  return config;
}

BoxFuture<UpgradeOutcome> upgrade_outbound(Config config, StreamBox stream) {
  return std::make_unique<NoiseHandshake>(std::move(config), std::move(stream), Role::Initiator);
}

BoxFuture<UpgradeOutcome> Config::upgrade_inbound(StreamBox stream, Info) const {
  // The future gets its own copy of the config, so it does not depend on this object's lifetime.
  // Without the qualifier the name would find this member function.
  return noise::upgrade_inbound(*this, std::move(stream));
}

BoxFuture<UpgradeOutcome> Config::upgrade_outbound(StreamBox stream, Info) const {
  return noise::upgrade_outbound(*this, std::move(stream));
}

BoxFuture<UpgradeOutcome> upgrade_inbound(Config config, StreamBox stream) {
  return std::make_unique<NoiseHandshake>(std::move(config), std::move(stream), Role::Responder);
}

}  // namespace corvetail::p2p::noise
