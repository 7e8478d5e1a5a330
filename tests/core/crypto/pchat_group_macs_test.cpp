// The contact slot address and the group membership proof against answers made by OpenSSL
// (tests/data/crypto/pchat_group_macs), and the proof's check on receipt.
#include "core/crypto/pchat_group_macs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// Splits each line on whitespace and drops blank ones. A file that can't be opened yields an empty
// list, which the count of 10 in KnownAnswers turns into a failure.
std::vector<std::vector<std::string>> read_vectors() {
  std::ifstream in(corvetail::support::test_data_dir() + "/crypto/pchat_group_macs/vectors.txt");
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (!fields.empty()) lines.push_back(fields);
  }
  return lines;
}

// "z70000" stands for 70,000 bytes of 0x5a, which keeps 140,000 hex digits out of the vector file.
// Any other text has to be valid hex.
Bytes bytes_of(const std::string& text) { return text == "z70000" ? Bytes(70'000, 0x5a) : *hex_decode(text); }

// The text may hold at most 64 hex digits, because the copy goes into a 32-byte array; a shorter
// one would leave zeros at the end.
std::array<std::uint8_t, 32> key_of(const std::string& text) {
  std::array<std::uint8_t, 32> key{};
  const Bytes bytes = *hex_decode(text);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

TEST(PchatGroupMacs, KnownAnswers) {
  const auto vectors = read_vectors();
  ASSERT_EQ(vectors.size(), 10u) << "tests/data/crypto/pchat_group_macs/vectors.txt is missing or damaged";
  // Fields in order: kind and key, then peer, decimal slot and address on an "address" line, or
  // chat id, requester, recipient and proof on the other kind.
  for (const auto& v : vectors) {
    SCOPED_TRACE(v[0] + " " + v[2].substr(0, 16) + " " + v[3].substr(0, 16));
    const auto key = key_of(v[1]);
    if (v[0] == "address") {
      const auto slot = static_cast<std::uint8_t>(std::stoi(v[3]));
      EXPECT_EQ(contact_slot_address(key, bytes_of(v[2]), slot), v[4]);
    } else {
      const Bytes chat = bytes_of(v[2]);
      const auto proof =
          group_membership_proof(key, std::span<const std::uint8_t, 16>(chat.data(), 16), bytes_of(v[3]), bytes_of(v[4]));
      EXPECT_EQ(hex_encode(proof), v[5]);
    }
  }
}

TEST(PchatGroupMacs, SlotAddressesDifferPerSlotAndKeyAndUseTheUrlAlphabet) {
  std::array<std::uint8_t, 32> key_a{}, key_b{};
  // The keys differ in their last byte alone, so a derivation that skipped the end of the key
  // would repeat addresses.
  key_b[31] = 1;
  const Bytes peer(38, 0x11);
  std::set<std::string> seen;
  for (const auto* key : {&key_a, &key_b}) {
    for (std::uint8_t slot = 0; slot < kContactSlotCount; ++slot) {
      const auto address = contact_slot_address(*key, peer, slot);
      // 32 characters of six bits each carry 24 bytes exactly, so no padding is needed.
      EXPECT_EQ(address.size(), 32u);
      EXPECT_EQ(address.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << address;
      seen.insert(address);
    }
  }
  // The set drops repeats: two keys times four slots must leave eight entries, and a single
  // collision would leave seven.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(PchatGroupMacs, AProofIsAcceptedOnlyWhenEveryPartOfTheRequestMatches) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 7;
  const Bytes requester(38, 0x21), recipient(38, 0x42);
  ChatRequestV1 good;
  good.chat_id = Bytes(16, 0x05);
  good.requester_peer = requester;
  good.via = 1;
  const auto proof = group_membership_proof(key, std::span<const std::uint8_t, 16>(good.chat_id.data(), 16), requester,
                                            recipient);
  good.via_proof.assign(proof.begin(), proof.end());

  struct Case {
    std::string what;
    std::function<void(ChatRequestV1&, Bytes& own, std::array<std::uint8_t, 32>& key)> change;
    bool accepted;
  };
  // "through a link" leaves the proof itself correct and must fail on via alone. The 33-byte proof
  // still starts with the right 32 bytes, so the length has to match as well as the content.
  const std::vector<Case> cases = {
      {"as computed", [](auto&, auto&, auto&) {}, true},
      {"through a link", [](auto& r, auto&, auto&) { r.via = 2; }, false},
      {"a 15-byte chat id", [](auto& r, auto&, auto&) { r.chat_id.resize(15); }, false},
      {"a 31-byte proof", [](auto& r, auto&, auto&) { r.via_proof.resize(31); }, false},
      {"a 33-byte proof", [](auto& r, auto&, auto&) { r.via_proof.push_back(0); }, false},
      {"one bit of the proof", [](auto& r, auto&, auto&) { r.via_proof[31] ^= 1; }, false},
      {"another chat id", [](auto& r, auto&, auto&) { r.chat_id[0] ^= 1; }, false},
      {"another requester", [](auto& r, auto&, auto&) { r.requester_peer[37] ^= 1; }, false},
      {"sent to someone else", [](auto&, auto& own, auto&) { own[0] ^= 1; }, false},
      {"another group's key", [](auto&, auto&, auto& k) { k[1] = 1; }, false},
  };
  for (const auto& [what, change, accepted] : cases) {
    ChatRequestV1 request = good;
    // The recipient comes from the receiver's side, not from the request, so a proof made for one
    // recipient fails when another one checks it.
    Bytes own = recipient;
    auto held_key = key;
    change(request, own, held_key);
    EXPECT_EQ(verify_via_proof(held_key, request, own), accepted) << what;
  }
}

}  // namespace
}  // namespace corvetail::core
