/*
 * Tests the Noise XX handshake and the transport ciphers that follow it, with no stream or framing
 * involved. Known vectors with fixed keys pin the exact bytes, while the other tests use fresh
 * random keys and check what must be refused. Messages pass directly from one state's
 * write_message to the other's read_message, strictly alternating and starting with the initiator.
 * After the third, into_transport gives each side its cipher state.
 */
#include "p2p/transports/noise/protocol.hpp"
#include "support/tree_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace corvetail::p2p::noise {
namespace {

Bytes from_hex(const std::string& hex) {
  Bytes out;
  // Takes two digits per byte; the bound i + 1 leaves out an unpaired last digit, so "abc" gives
  // the single byte ab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The text must decode to exactly the size of the key, because the copy runs for the length of the
// input.
Key32 key_from_hex(const std::string& hex) {
  Bytes bytes = from_hex(hex);
  Key32 key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

nlohmann::json load_vectors() {
  std::ifstream file(support::test_data_dir() + "/noise/xx-25519-chachapoly-sha256.json");
  // Parsing throws when the file cannot be read, so a missing file fails the test instead of
  // passing with nothing checked.
  return nlohmann::json::parse(file)["vectors"];
}

TEST(NoiseProtocol, XxVectorsReproduceEveryMessageAndTheHandshakeHash) {
  for (const auto& vector : load_vectors()) {
    // The ephemeral keys are fixed as well as the static ones; with random ones the ciphertexts
    // could not match the vector.
    HandshakeState initiator(Role::Initiator, from_hex(vector["init_prologue"]),
                             DhKeypair::from_secret(key_from_hex(vector["init_static"])),
                             DhKeypair::from_secret(key_from_hex(vector["init_ephemeral"])));
    HandshakeState responder(Role::Responder, from_hex(vector["resp_prologue"]),
                             DhKeypair::from_secret(key_from_hex(vector["resp_static"])),
                             DhKeypair::from_secret(key_from_hex(vector["resp_ephemeral"])));
    std::optional<TransportState> initiator_transport, responder_transport;
    const auto& messages = vector["messages"];
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      // The turns keep alternating across the switch to transport: the responder sends message 3
      // and the initiator message 4.
      const bool initiator_sends = i % 2 == 0;
      Bytes payload = from_hex(messages[i]["payload"]);
      Bytes expected = from_hex(messages[i]["ciphertext"]);
      Bytes sent, received;
      if (i < 3) {
        HandshakeState& writer = initiator_sends ? initiator : responder;
        HandshakeState& reader = initiator_sends ? responder : initiator;
        ASSERT_TRUE(writer.write_message(payload, sent));
        ASSERT_TRUE(reader.read_message(sent, received));
        if (i == 2) {
          // The hash covers the whole transcript, so it is compared only once the third message
          // has been processed on both sides.
          EXPECT_EQ(Bytes(initiator.handshake_hash().begin(), initiator.handshake_hash().end()),
                    from_hex(vector["handshake_hash"]));
          EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
          initiator_transport = *initiator.into_transport();
          responder_transport = *responder.into_transport();
        }
      } else {
        TransportState& writer = initiator_sends ? *initiator_transport : *responder_transport;
        TransportState& reader = initiator_sends ? *responder_transport : *initiator_transport;
        ASSERT_TRUE(writer.write_message(payload, sent));
        ASSERT_TRUE(reader.read_message(sent, received));
      }
      // Comparing the wire bytes catches a mistake that both sides share, which a successful round
      // trip would hide.
      EXPECT_EQ(sent, expected);
      EXPECT_EQ(received, payload);
    }
    EXPECT_EQ(initiator.remote_static(), DhKeypair::from_secret(key_from_hex(vector["resp_static"])).public_key());
    EXPECT_EQ(responder.remote_static(), DhKeypair::from_secret(key_from_hex(vector["init_static"])).public_key());
  }
}

struct Pair {
  HandshakeState initiator{Role::Initiator, {}, DhKeypair::generate()};
  HandshakeState responder{Role::Responder, {}, DhKeypair::generate()};

  // A failed ASSERT_TRUE returns from run() only; the calling test carries on with an unfinished
  // handshake.
  void run() {
    for (int i = 0; i < 3; ++i) {
      HandshakeState& writer = i % 2 == 0 ? initiator : responder;
      HandshakeState& reader = i % 2 == 0 ? responder : initiator;
      Bytes message, payload;
      ASSERT_TRUE(writer.write_message({}, message));
      ASSERT_TRUE(reader.read_message(message, payload));
    }
  }
};

TEST(NoiseProtocol, MessagesOutOfTurnAndEarlySplitAreRefused) {
  Pair pair;
  Bytes out;
  EXPECT_FALSE(pair.responder.write_message({}, out));
  // 32 bytes is the size of a bare ephemeral key, so the input is long enough for a first message
  // and is refused because the initiator has to write first.
  EXPECT_FALSE(pair.initiator.read_message(Bytes(32), out));
  EXPECT_FALSE(pair.initiator.into_transport());
  // The handshake still completes, so the refused calls above must leave both states unchanged.
  pair.run();
  EXPECT_FALSE(pair.initiator.write_message({}, out));
  EXPECT_TRUE(pair.initiator.into_transport());
}

TEST(NoiseProtocol, TamperedTransportMessageFailsWithoutAdvancingTheNonce) {
  Pair pair;
  pair.run();
  TransportState sender = *pair.initiator.into_transport();
  TransportState receiver = *pair.responder.into_transport();
  Bytes message, plain;
  ASSERT_TRUE(sender.write_message(as_bytes("hello"), message));
  Bytes tampered = message;
  tampered[0] ^= 1;
  EXPECT_FALSE(receiver.read_message(tampered, plain));
  EXPECT_TRUE(plain.empty());
  // 15 bytes cannot hold even the 16-byte tag.
  EXPECT_FALSE(receiver.read_message(Bytes(15), plain));
  // The genuine message opens after two failures only if neither moved the receiving nonce, since
  // it was sealed with the first one.
  ASSERT_TRUE(receiver.read_message(message, plain));
  EXPECT_EQ(as_text(plain), "hello");
}

TEST(NoiseProtocol, OversizedMessagesAreRefused) {
  Pair pair;
  pair.run();
  TransportState sender = *pair.initiator.into_transport();
  Bytes message;
  // The limit applies to the ciphertext including its tag, so this plaintext would make a message
  // one byte too long; the next call hits the limit exactly.
  EXPECT_FALSE(sender.write_message(Bytes(MAX_NOISE_MESSAGE - kTagLen + 1), message));
  EXPECT_TRUE(sender.write_message(Bytes(MAX_NOISE_MESSAGE - kTagLen), message));
  EXPECT_EQ(message.size(), MAX_NOISE_MESSAGE);
}

TEST(NoiseProtocol, PrologueMismatchBreaksMessageTwo) {
  HandshakeState initiator{Role::Initiator, as_bytes("x"), DhKeypair::generate()};
  HandshakeState responder{Role::Responder, {}, DhKeypair::generate()};
  Bytes first, second, payload;
  ASSERT_TRUE(initiator.write_message({}, first));
  // Message 1 is sent before any key is agreed, so nothing in it is authenticated and the
  // differing prologues go unnoticed. Message 2 is the first one encrypted under the transcript
  // hash, which includes the prologue.
  ASSERT_TRUE(responder.read_message(first, payload));
  ASSERT_TRUE(responder.write_message({}, second));
  EXPECT_FALSE(initiator.read_message(second, payload));
}

}  // namespace
}  // namespace corvetail::p2p::noise
