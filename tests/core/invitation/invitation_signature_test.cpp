// What the entry signature covers and what it forgives.
#include <gtest/gtest.h>

#include <functional>

#include "core/invitation/invitation_signature.hpp"
#include "tests/core/invitation/invitation_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::signed_entry;
using testing::vector_keypair;

TEST(InvitationSignature, WhatBreaksItAndWhatDoesNot) {
  struct Case {
    const char* what;
    std::function<void(InvitationGroupFile&)> change;
    bool still_valid;
  };
  const Case cases[] = {
      {"untouched", [](InvitationGroupFile&) {}, true},
      {"name", [](InvitationGroupFile& e) { e.name = "Otro"; }, true},
      {"description", [](InvitationGroupFile& e) { e.description = "otra"; }, true},
      {"descriptive fields", [](InvitationGroupFile& e) { e.creator = "Eva"; e.members = 9; }, true},
      {"signature in upper case", [](InvitationGroupFile& e) {
         for (char& c : e.signature) c = static_cast<char>(std::toupper(c));
       }, true},
      {"signature with white space", [](InvitationGroupFile& e) { e.signature = " \n" + e.signature + "\t"; }, true},
      {"group_id", [](InvitationGroupFile& e) { e.group_id[0] = '4'; }, false},
      {"key_hex", [](InvitationGroupFile& e) { e.key_hex[5] = 'b'; }, false},
      {"key_hex in upper case", [](InvitationGroupFile& e) { e.key_hex = std::string(64, 'A'); }, false},
      {"key_version", [](InvitationGroupFile& e) { e.key_version = 3; }, false},
      {"timestamp", [](InvitationGroupFile& e) { e.timestamp += 1; }, false},
      {"signed_by another key", [](InvitationGroupFile& e) {
         e.signed_by = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_base58();
       }, false},
      {"signed_by not a peer id", [](InvitationGroupFile& e) { e.signed_by = "nobody"; }, false},
      {"signed_by without an embedded key", [](InvitationGroupFile& e) {
         e.signed_by = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";  // sha-256 peer id
       }, false},
      {"signature cut short", [](InvitationGroupFile& e) { e.signature.resize(126); }, false},
      {"signature odd length", [](InvitationGroupFile& e) { e.signature.pop_back(); }, false},
      {"signature not hex", [](InvitationGroupFile& e) { e.signature[0] = 'g'; }, false},
  };
  const InvitationGroupFile original = signed_entry(vector_keypair());
  for (const Case& c : cases) {
    InvitationGroupFile entry = original;
    c.change(entry);
    EXPECT_EQ(verify_invitation_signature(entry), c.still_valid) << c.what;
  }
}

TEST(InvitationSignature, NegativeTimeIsSignedWithItsSign) {
  InvitationGroupFile entry = signed_entry(vector_keypair());
  entry.timestamp = -5;
  EXPECT_EQ(invitation_signed_text(entry).substr(invitation_signed_text(entry).size() - 3), ":-5");
}

}  // namespace
}  // namespace corvetail::core
