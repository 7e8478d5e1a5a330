/*
 * Exercises the Noise handshake from outside, with both real sides or with a hand-driven initiator
 * against a real responder. Frames travel through scripted streams or a memory pipe, and the tests
 * poll the upgrade futures themselves in bounded loops. The successful exchange has three
 * messages: the initiator opens, the responder answers with its identity, and the initiator sends
 * its own. Which side reports an error therefore depends on which message carries the fault.
 */
#include "p2p/transports/noise/io/handshake.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "tests/p2p/transports/pnet/scripted_stream.hpp"

namespace corvetail::p2p::noise {
namespace {

// Returns a value of its own, so a test can change one field, such as the prologue or the
// signature, and keep the rest as created.
Config config_for(const Keypair& keypair) { return *Config::create(keypair); }

/// Two handshakes over scripted streams; the harness carries each side's bytes to the other
/// and remembers the frame sizes that went by.
struct Exchange {
  // Each script is shared with the stream given to its upgrade: `written` holds what that side
  // sent, and feed() supplies what it will read.
  std::shared_ptr<testing::Script> initiator_script, responder_script;
  BoxFuture<UpgradeOutcome> initiator, responder;
  // Set once when a side finishes. run() uses them to avoid polling a completed future again.
  std::optional<UpgradeOutcome> initiator_done, responder_done;
  std::vector<std::size_t> message_sizes;
  CountingWaker waker;
  Context cx = waker.context();

  Exchange(Config initiator_config, Config responder_config) {
    auto [is, istream] = testing::scripted_stream();
    auto [rs, rstream] = testing::scripted_stream();
    initiator_script = is;
    responder_script = rs;
    initiator = upgrade_outbound(std::move(initiator_config), std::move(istream));
    responder = upgrade_inbound(std::move(responder_config), std::move(rstream));
  }

  void carry(testing::Script& from, testing::Script& to) {
    // take_frame removes what it reads, so the sizes are measured on a copy and the bytes passed
    // on stay whole.
    Bytes copy = from.written;
    while (auto message = take_frame(copy)) message_sizes.push_back(message->size());
    to.feed(from.written);
    // Without this the next call would deliver the same bytes a second time.
    from.written.clear();
  }

  void run() {
    // The round limit turns a stuck handshake into a failed assertion instead of a hang. When each
    // poll goes as far as its input allows, two rounds are enough: messages 1 and 2 in the first,
    // message 3 in the second.
    for (int round = 0; round < 20 && !(initiator_done && responder_done); ++round) {
      if (!initiator_done) {
        if (auto p = initiator->poll(cx); p.is_ready()) initiator_done = p.take();
      }
      // Done even when the initiator has finished, because it may complete in the very poll that
      // writes message 3, which the responder still needs.
      carry(*initiator_script, *responder_script);
      if (!responder_done) {
        if (auto p = responder->poll(cx); p.is_ready()) responder_done = p.take();
      }
      carry(*responder_script, *initiator_script);
    }
  }
};

TEST(NoiseHandshake, BothSidesLearnEachOthersPeerIdOverAPipe) {
  Keypair dialer = Keypair::generate_ed25519();
  Keypair listener = Keypair::generate_ed25519();
  auto pipe = memory_pipe(256);
  Config dial_config = config_for(dialer);
  dial_config.expected_peer = PeerId::from_public_key(listener.public_key());
  auto outbound = upgrade_outbound(std::move(dial_config), std::move(pipe.left));
  auto inbound = upgrade_inbound(config_for(listener), std::move(pipe.right));
  CountingWaker waker;
  Context cx = waker.context();
  std::optional<UpgradeOutcome> out, in;
  for (int round = 0; round < 50 && !(out && in); ++round) {
    if (!out) {
      if (auto p = outbound->poll(cx); p.is_ready()) out = p.take();
    }
    if (!in) {
      if (auto p = inbound->poll(cx); p.is_ready()) in = p.take();
    }
  }
  // The first test says that the side finished within the rounds, the second that it succeeded.
  ASSERT_TRUE(out && *out);
  ASSERT_TRUE(in && *in);
  EXPECT_EQ((*out)->first, PeerId::from_public_key(listener.public_key()));
  EXPECT_EQ((*in)->first, PeerId::from_public_key(dialer.public_key()));
  // The returned PeerId is the identity multihash of the 36-byte key encoding.
  EXPECT_EQ((*in)->first.multihash().code(), kMultihashIdentity);
  EXPECT_EQ(Bytes((*in)->first.multihash().digest().begin(), (*in)->first.multihash().digest().end()),
            dialer.public_key().encode_protobuf());

  // Both directions carry data after the switch.
  Output& left = *(*out)->second;
  Output& right = *(*in)->second;
  ASSERT_EQ(*left.poll_write(cx, as_bytes("ping")).take(), 4u);
  // The flush has to come before the other side reads, since the read takes its result without
  // checking for pending.
  ASSERT_TRUE(left.poll_flush(cx).take());
  Bytes buffer(16);
  auto got = right.poll_read(cx, buffer).take();
  EXPECT_EQ(as_text(ByteView(buffer).first(*got)), "ping");
  ASSERT_EQ(*right.poll_write(cx, as_bytes("pong")).take(), 4u);
  ASSERT_TRUE(right.poll_flush(cx).take());
  got = left.poll_read(cx, buffer).take();
  EXPECT_EQ(as_text(ByteView(buffer).first(*got)), "pong");
}

TEST(NoiseHandshake, MessagesHaveTheirKnownSizes) {
  Exchange exchange(config_for(Keypair::generate_ed25519()), config_for(Keypair::generate_ed25519()));
  exchange.run();
  ASSERT_TRUE(exchange.initiator_done && *exchange.initiator_done);
  ASSERT_TRUE(exchange.responder_done && *exchange.responder_done);
  // Sizes are without the frame's length prefix. Message 1 is a bare 32-byte ephemeral key. Both
  // later payloads are 104 bytes: a 36-byte key and a 64-byte signature, each with 2 bytes of tag
  // and length. Message 2 adds a 32-byte ephemeral key, 48 bytes for the encrypted static key and
  // a 16-byte tag, 200 in all; message 3 has no ephemeral key, hence 168.
  EXPECT_EQ(exchange.message_sizes, (std::vector<std::size_t>{32, 200, 168}));
}

TEST(NoiseHandshake, AnUnexpectedPeerIsRefused) {
  Config dial_config = config_for(Keypair::generate_ed25519());
  // The expected id comes from a third key that neither side holds, so the responder's signature
  // is valid and only the comparison of identities can fail.
  dial_config.expected_peer = PeerId::from_public_key(Keypair::generate_ed25519().public_key());
  Exchange exchange(std::move(dial_config), config_for(Keypair::generate_ed25519()));
  exchange.run();
  ASSERT_TRUE(exchange.initiator_done && !*exchange.initiator_done);
  EXPECT_EQ(exchange.initiator_done->error().kind(), Error::Kind::UnexpectedKey);
  EXPECT_EQ(exchange.initiator_done->error().to_string(), "Remote authenticated with an unexpected public key");
}

TEST(NoiseHandshake, SignaturesAreCheckedOnlyAtTheEnd) {
  Config bad_responder = config_for(Keypair::generate_ed25519());
  // Flipping one bit always changes the signature, while its length, and so the message layout,
  // stays the same.
  bad_responder.identity.signature[0] ^= 1;
  Exchange exchange(config_for(Keypair::generate_ed25519()), std::move(bad_responder));
  exchange.run();
  // The initiator still sent message 3, so the responder finished; then the initiator refused.
  EXPECT_EQ(exchange.message_sizes.size(), 3u);
  // The responder succeeds although the initiator refuses it: nothing follows message 3, so an
  // inbound success does not prove that the dialer accepted.
  ASSERT_TRUE(exchange.responder_done && *exchange.responder_done);
  ASSERT_TRUE(exchange.initiator_done && !*exchange.initiator_done);
  EXPECT_EQ(exchange.initiator_done->error().kind(), Error::Kind::BadSignature);

  Config unsigned_initiator = config_for(Keypair::generate_ed25519());
  // The roles are reversed here. The initiator's identity arrives in message 3, so it is the
  // responder that finds the signature missing, and an absent one is treated like a wrong one.
  unsigned_initiator.identity.signature.clear();
  Exchange empty_sig(std::move(unsigned_initiator), config_for(Keypair::generate_ed25519()));
  empty_sig.run();
  ASSERT_TRUE(empty_sig.responder_done && !*empty_sig.responder_done);
  EXPECT_EQ(empty_sig.responder_done->error().kind(), Error::Kind::BadSignature);
  EXPECT_EQ(empty_sig.responder_done->error().to_string(),
            "The signature of the remote identity's public key does not verify");
}

TEST(NoiseHandshake, InitiatorCerthashesMustBeAmongTheResponders) {
  const Multihash h = Multihash::sha2_256(as_bytes("h"));
  const Multihash g = Multihash::sha2_256(as_bytes("g"));
  struct Case {
    const char* name;
    // The initiator's set is what it demands, the responder's what it offers. Demanding {h} is met
    // by {h, g} but not by {g} or by nothing, and an initiator without a set accepts whatever is
    // offered.
    std::optional<CerthashSet> initiator, responder;
    bool succeeds;
  };
  const Case cases[] = {
      {"responder sends none", CerthashSet{h}, std::nullopt, false},
      {"responder sends others", CerthashSet{h}, CerthashSet{g}, false},
      {"responder sends a superset", CerthashSet{h}, CerthashSet{h, g}, true},
      {"initiator expects none", std::nullopt, CerthashSet{h}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config initiator = config_for(Keypair::generate_ed25519());
    initiator.certhashes = c.initiator;
    Config responder = config_for(Keypair::generate_ed25519());
    responder.certhashes = c.responder;
    Exchange exchange(std::move(initiator), std::move(responder));
    exchange.run();
    ASSERT_TRUE(exchange.initiator_done);
    ASSERT_EQ(exchange.initiator_done->has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(exchange.initiator_done->error().kind(), Error::Kind::UnknownWebTransportCerthashes);
      // rfind with position 0 can only match at the start, so this is a prefix check; the rest of
      // the text depends on the hashes.
      EXPECT_EQ(exchange.initiator_done->error().to_string().rfind("Expected WebTransport certhashes (/certhash/u", 0), 0u);
    }
  }
}

TEST(NoiseHandshake, PrologueMismatchFailsTheInitiatorWithInvalidData) {
  Config initiator = config_for(Keypair::generate_ed25519());
  // The prologue is never sent but is mixed into the handshake hash on each side. Message 1 has
  // nothing encrypted and passes; message 2 is the first that has to authenticate, so the mismatch
  // shows at the initiator, as an I/O error.
  initiator.prologue = to_bytes("other");
  Exchange exchange(std::move(initiator), config_for(Keypair::generate_ed25519()));
  exchange.run();
  ASSERT_TRUE(exchange.initiator_done && !*exchange.initiator_done);
  ASSERT_EQ(exchange.initiator_done->error().kind(), Error::Kind::Io);
  EXPECT_EQ(exchange.initiator_done->error().io_error()->kind(), IoErrorKind::InvalidData);
}

/// A responder fed a hand-made message 1 and, optionally, message 3.
struct NoiseResponderByHand : ::testing::Test {
  std::shared_ptr<testing::Script> script;
  BoxFuture<UpgradeOutcome> responder;
  DhKeypair static_key = DhKeypair::generate();
  // Holds only until SetUp() replaces it with a fresh state.
  HandshakeState initiator{Role::Initiator, {}, static_key};
  CountingWaker waker;
  Context cx = waker.context();

  // Also called by test bodies to start again with a new responder, stream and initiator state,
  // because a handshake that has failed or advanced cannot be reused. Only the static key stays
  // the same.
  void SetUp() override {
    initiator = HandshakeState{Role::Initiator, {}, static_key};
    auto [s, stream] = testing::scripted_stream();
    script = s;
    responder = upgrade_inbound(config_for(Keypair::generate_ed25519()), std::move(stream));
  }
  // Works for message 1 and for message 3, since the initiator's state decides which one is
  // written. For message 3, receive() must have run first.
  void send(const NoiseHandshakePayload& payload) {
    Bytes plain, message, frame;
    encode_payload(payload, plain);
    ASSERT_TRUE(initiator.write_message(plain, message));
    put_frame(message, frame);
    script->feed(frame);
  }
  // Feeds the responder's message 2 to the initiator, whose state needs it before message 3 can be
  // written. The payload is decrypted but its identity is not verified.
  void receive() {
    Bytes written = script->written;
    script->written.clear();
    auto message = take_frame(written);
    ASSERT_TRUE(message);
    Bytes payload;
    ASSERT_TRUE(initiator.read_message(*message, payload));
  }
  // An empty result means that the responder is still waiting; a present one may hold either
  // success or an error.
  std::optional<UpgradeOutcome> poll() {
    auto p = responder->poll(cx);
    if (p.is_pending()) return std::nullopt;
    return p.take();
  }
};

TEST_F(NoiseResponderByHand, MessageOneMustCarryAnEmptyPayload) {
  // Each entry sets a single field, so each is refused on its own account. In the last one the
  // extensions hold nothing, yet their presence is enough.
  const NoiseHandshakePayload refused[] = {
      {Bytes(36, 1), {}, std::nullopt},
      {{}, Bytes(64, 1), std::nullopt},
      {{}, {}, NoiseExtensions{}},
  };
  for (const auto& payload : refused) {
    SetUp();
    send(payload);
    auto done = poll();
    ASSERT_TRUE(done && !*done);
    EXPECT_EQ(done->error().to_string(), "Expected empty payload.");
    EXPECT_EQ(done->error().io_error()->kind(), IoErrorKind::InvalidData);
  }
  // Only unknown fields: accepted, the responder answers with message 2.
  SetUp();
  Bytes plain{0x28, 0x01}, message, frame;  // field 5, varint 1
  ASSERT_TRUE(initiator.write_message(plain, message));
  put_frame(message, frame);
  script->feed(frame);
  // Pending is the good outcome here: the responder has moved on and waits for message 3.
  EXPECT_FALSE(poll());
  EXPECT_FALSE(script->written.empty());
}

TEST_F(NoiseResponderByHand, UndecodablePayloadFailsTheHandshake) {
  // The Noise message and its frame are well formed, so the failure can only come from decoding
  // the payload. 0x0a is field 1 with wire type 2, which requires a length.
  Bytes plain{0x0a}, message, frame;  // a key with no length behind it
  ASSERT_TRUE(initiator.write_message(plain, message));
  put_frame(message, frame);
  script->feed(frame);
  auto done = poll();
  ASSERT_TRUE(done && !*done);
  EXPECT_EQ(done->error().to_string(), "Failed decoding handshake payload");
  EXPECT_EQ(done->error().io_error()->kind(), IoErrorKind::InvalidData);
}

TEST_F(NoiseResponderByHand, IdentityKeyMustDecodeAsEd25519) {
  // The first key is empty. The second is a well-formed key encoding, but with key type 2, where
  // Ed25519 is 1. The signature sent along is bogus as well, so the InvalidKey result shows that
  // the key is decoded before the signature is checked.
  const Bytes keys[] = {{}, {0x08, 0x02, 0x12, 0x01, 0x00}};
  for (const Bytes& key : keys) {
    SetUp();
    send({});
    EXPECT_FALSE(poll());
    receive();
    send({key, Bytes(64, 1), std::nullopt});
    auto done = poll();
    ASSERT_TRUE(done && !*done);
    EXPECT_EQ(done->error().kind(), Error::Kind::InvalidKey);
    EXPECT_EQ(done->error().to_string(), "Invalid public key");
  }
}

TEST_F(NoiseResponderByHand, LastIdentityKeyCountsAndFramesBehindMessageThreeAreKept) {
  Keypair identity = Keypair::generate_ed25519();
  send({});
  EXPECT_FALSE(poll());
  receive();
  // The identity key signs the prefix followed by the Noise static public key, which ties the two
  // keys together. The static key must be the one the initiator state was built with.
  Bytes signed_text = to_bytes(kStaticKeySignaturePrefix);
  append(signed_text, static_key.public_key());
  // Built by hand because the payload struct has room for one key only. The numbers 10 and 18 are
  // whole protobuf tags, 1 * 8 + 2 and 2 * 8 + 2, so fields 1 and 2 with a length.
  Bytes plain;
  // Two identity_key fields: a bogus one first, the real one last.
  protobuf_write_bytes_field(plain, 10, Bytes(36, 9));
  protobuf_write_bytes_field(plain, 10, identity.public_key().encode_protobuf());
  protobuf_write_bytes_field(plain, 18, *identity.sign(signed_text));
  Bytes message, wire;
  ASSERT_TRUE(initiator.write_message(plain, message));
  put_frame(message, wire);
  // Possible only once message 3 has been written, which completes the initiator's side.
  TransportState transport = *initiator.into_transport();
  Bytes early;
  ASSERT_TRUE(transport.write_message(as_bytes("early"), early));
  put_frame(early, wire);
  // Message 3 and the first data frame arrive together, so the responder may read past the end of
  // the handshake. Bytes it has buffered by then must pass to the output stream, or "early" would
  // be lost.
  script->feed(wire);
  auto done = poll();
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->first, PeerId::from_public_key(identity.public_key()));
  Bytes buffer(16);
  auto got = (*done)->second->poll_read(cx, buffer).take();
  EXPECT_EQ(as_text(ByteView(buffer).first(*got)), "early");
}

TEST_F(NoiseResponderByHand, StreamEndsBeforeOrInsideAFrame) {
  script->eof = true;
  auto before = poll();
  ASSERT_TRUE(before && !*before);
  EXPECT_EQ(before->error().to_string(), "eof");
  EXPECT_EQ(before->error().io_error()->kind(), IoErrorKind::UnexpectedEof);

  SetUp();
  // The prefix 0x00 0x20 announces 32 bytes and only 2 follow. Ending inside a frame gives another
  // text than ending before one, where no byte had arrived.
  script->feed(Bytes{0x00, 0x20, 1, 2});
  script->eof = true;
  auto inside = poll();
  ASSERT_TRUE(inside && !*inside);
  EXPECT_EQ(inside->error().to_string(), "bytes remaining in stream");
}

}  // namespace
}  // namespace corvetail::p2p::noise
