#pragma once
// The published invitation vectors and a signer that makes fresh, validly signed entries.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/invitation/invitation_records.hpp"
#include "core/invitation/invitation_signature.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core::testing {

inline nlohmann::json invitation_vectors() {
  std::ifstream in(support::test_data_dir() + "/invitation/invitation_vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(parsed.is_discarded()) << "invitation_vectors.json is missing or unreadable";
  return parsed;
}

/// The vectors' key pair, from their 32-byte seed.
inline p2p::Keypair vector_keypair() {
  auto seed = hex_decode(invitation_vectors().value("secret_seed_hex", std::string()));
  std::array<std::uint8_t, p2p::kEd25519SecretKeySize> secret{};
  if (seed && seed->size() == secret.size()) std::copy(seed->begin(), seed->end(), secret.begin());
  return p2p::Keypair::ed25519_from_bytes(secret);
}

/// An entry signed by `keypair`, with every field filled so tampering tests have something to change.
inline InvitationGroupFile signed_entry(const p2p::Keypair& keypair, std::string group_id = "3fa9c2d41b7e8f60a5d2c9e1b4f70a3c",
                                        std::string name = "Amigos") {
  InvitationGroupFile entry;
  entry.group_id = std::move(group_id);
  entry.name = std::move(name);
  entry.description = "del barrio";
  entry.key_hex = std::string(64, 'a');
  entry.key_version = 2;
  entry.signed_by = p2p::PeerId::from_public_key(keypair.public_key()).to_base58();
  entry.timestamp = 1718000000;
  auto signature = sign_invitation_entry(entry, keypair);
  EXPECT_TRUE(signature);
  entry.signature = signature.value_or("");
  return entry;
}

inline CorveInvitation invitation_of(std::vector<InvitationGroupFile> groups) {
  CorveInvitation invitation;
  invitation.format = std::string(kInvitationFormat);
  invitation.exported_by = groups.empty() ? "" : groups.front().signed_by;
  invitation.exported_at = groups.empty() ? 0 : groups.front().timestamp;
  invitation.groups = std::move(groups);
  return invitation;
}

}  // namespace corvetail::core::testing
