// The signed withdrawal as other nodes receive it, judged outside the program: Node's Ed25519
// signs the same text to the same signature and verifies ours, and protoc reads the envelope
// and the record inside it field by field.
#include "app/media_delete/delete_media_signal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using core::testing::command_output;

// Both tests call build_delete_media_signal with the key pair of one fixed seed and read back the
// two halves of its result, the signal struct and the encoded envelope. The first compares the
// signal with values read from disk; the second writes the bytes to a temporary folder and
// searches protoc's dump of them. The vector file has no separate field for the media id, so this
// constant supplies it by hand.
const std::string kCid(64, 'c');

struct Vector {
  std::string seed_hex, message_id, group_id;
  std::int64_t seconds = 0;
  std::string peer_id, text, signature_hex;
};

// tests/data/delete_signal/vector.txt: made by the command at its top.
Vector read_vector() {
  std::ifstream file(support::test_data_dir() + "/delete_signal/vector.txt");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(file, line)) {
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  Vector vector;
  // Lines are taken by position, so any count but four gives back the default Vector. A file that
  // cannot be opened ends here too, with zero lines; the empty signature_hex is what the test
  // looks for.
  if (lines.size() != 4) return vector;
  std::istringstream first(lines[0]);
  first >> vector.seed_hex >> vector.message_id >> vector.group_id >> vector.seconds;
  vector.peer_id = lines[1];
  vector.text = lines[2];
  vector.signature_hex = lines[3];
  return vector;
}

TEST(DeleteMediaSignal, MatchesNodesSignatureAndVerifiesThere) {
  const auto vector = read_vector();
  ASSERT_FALSE(vector.signature_hex.empty()) << "tests/data/delete_signal/vector.txt is missing or malformed";
  const auto keypair = core::testing::keypair_from_seed(0x07);
  // The file must hold "07" repeated 32 times. Stopping here keeps a vector made from another seed
  // from showing up as a signature mismatch further down.
  ASSERT_EQ(vector.seed_hex, hex_encode(Bytes(32, 0x07)));
  const auto built = build_delete_media_signal(keypair, vector.message_id, vector.group_id, kCid, vector.seconds);

  const auto peer = p2p::PeerId::from_public_key(keypair.public_key());
  EXPECT_EQ(peer.to_base58(), vector.peer_id);
  // The signer's base58 id goes into the signed text, so the id is compared first. If id and text
  // match and the signature does not, look at the key or the signing, not at the text.
  EXPECT_EQ(core::delete_media_signing_text(built.signal, peer.to_base58()), vector.text);
  EXPECT_EQ(hex_encode(built.signal.signature), vector.signature_hex) << "Ed25519 is deterministic";
  EXPECT_TRUE(core::verify_delete_media(built.signal));

  // The public key is the last 32 bytes of the peer id's identity form.
  const Bytes peer_bytes = peer.to_bytes();
  const std::string public_hex = hex_encode(ByteView(peer_bytes).subspan(peer_bytes.size() - 32));
  // The single quotes pass the text as one shell argument, which needs a text without single
  // quotes. Folding stderr into the output lets a failure to start node appear in the verdict.
  const std::string verdict = command_output("node " + support::test_data_dir() + "/delete_signal/ed25519_signal.mjs verify " +
                                             public_hex + " '" + vector.text + "' " +
                                             hex_encode(built.signal.signature) + " 2>&1");
  EXPECT_EQ(verdict, "ok\n") << "node must be installed (scripts/install-deps installs it)";
}

TEST(DeleteMediaSignal, EnvelopeAndRecordReadByProtoc) {
  const auto keypair = core::testing::keypair_from_seed(0x07);
  const auto built = build_delete_media_signal(keypair, "m1", "g1", kCid, 1'700'000'000);
  auto envelope = core::decode_gossip_envelope(built.envelope);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, core::envelope_type::delete_media);
  EXPECT_EQ(envelope->sender_peer_id, built.signal.sender_peer_id);
  EXPECT_EQ(envelope->timestamp, 1'700'000'000);

  corvetail::testing::TempFolder folder;
  // The stream is a temporary, so the file is flushed and closed before the returned command runs.
  const auto write = [&](const char* name, const Bytes& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return "protoc --decode_raw < '" + (folder.path() / name).string() + "' 2>&1";
  };
  const std::string outer = command_output(write("envelope.bin", built.envelope));
  ASSERT_NE(outer.find("1: 2\n"), std::string::npos) << "protoc must be installed\n" << outer;
  // The leading newline ties the match to the start of a line: "14: 1700000000" or an indented
  // nested field would not pass.
  EXPECT_NE(outer.find("\n4: 1700000000\n"), std::string::npos) << outer;
  const std::string inner = command_output(write("signal.bin", envelope->payload));
  const std::vector<std::string> fields = {"1: \"m1\"\n", "2: \"g1\"\n", "3: \"" + kCid + "\"\n", "5: 1700000000\n"};
  for (const auto& field : fields) {
    EXPECT_NE(inner.find(field), std::string::npos) << field << inner;
  }
  // The signer is field 4 and the signature field 6 (bytes that protoc may print either way).
  EXPECT_NE(inner.find("\n4"), std::string::npos) << inner;
  EXPECT_NE(inner.find("\n6"), std::string::npos) << inner;

  // Without media, field 3 is not written at all.
  const auto bare = build_delete_media_signal(keypair, "m1", "g1", "", 1'700'000'000);
  auto bare_envelope = core::decode_gossip_envelope(bare.envelope);
  ASSERT_TRUE(bare_envelope);
  // Finding nothing means something only because the ASSERT on the outer dump has already shown
  // that protoc runs.
  EXPECT_EQ(command_output(write("bare.bin", bare_envelope->payload)).find("\n3: "), std::string::npos);
}

}  // namespace
}  // namespace corvetail::app
