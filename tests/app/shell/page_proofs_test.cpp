// The values the program and its page show each other, against figures made outside this code
// (tests/data/page_proofs/make_vectors.py), and the account's page secret kept across starts.
#include "app/shell/browser/page_proofs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/shell/browser/page_secret.hpp"
#include "core/platform/atomic_file.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

// The trust tests build their expected proofs with PageProofs itself, so a change in how a proof
// is made would pass there unnoticed. This comparison with fixed figures is what catches it.
TEST(PageProofs, MatchTheOutsideVectors) {
  std::ifstream file(support::test_data_dir() + "/page_proofs/vectors.json");
  ASSERT_TRUE(file) << "tests/data/page_proofs/vectors.json is missing";
  const auto vectors = nlohmann::json::parse(file);
  const auto& in = vectors["inputs"];
  // The optional is dereferenced unchecked, so each input read through here must be exactly 64 hex
  // digits in vectors.json.
  const auto bytes = [&](const char* name) { return *secret_from_hex(in[name].get<std::string>()); };
  const auto key = bytes("key");
  const auto credential = bytes("credential");
  const auto port = static_cast<std::uint16_t>(std::stoi(in["port"].get<std::string>()));
  const auto nonce = in["nonce"].get<std::string>();
  const PageProofs proofs(port, in["start"].get<std::string>());
  // claimed() takes the port secret as hex text, so it is derived and encoded once here. The file
  // lists the same value among its inputs, and the last line checks the derivation on its own.
  const auto port_secret = hex_of(proofs.port_secret(bytes("account_secret")));
  const std::pair<const char*, std::string> made[] = {
      {"key_hello", proofs.key_hello(key, nonce)},
      {"key_claim", proofs.key_claim(key)},
      {"page_hello", proofs.page_hello(credential, nonce)},
      {"page_claim", proofs.page_claim(credential)},
      {"claimed_follows", proofs.claimed(credential, nonce, port_secret, true)},
      {"claimed_unfollowed", proofs.claimed(credential, nonce, port_secret, false)},
      {"claimed_without_secret", proofs.claimed(credential, nonce, "", false)},
      {"calls", proofs.calls(credential)},
      {"stream", proofs.stream(credential, nonce)},
  };
  // `vectors` is const, so looking up an absent name does not insert a null. Each name in the
  // table above must have its entry in the file.
  for (const auto& [name, value] : made) EXPECT_EQ(value, vectors[name]) << name;
  EXPECT_EQ(port_secret, in["port_secret"]);
}

TEST(PageProofs, TakeOnlyWellFormedInput) {
  // The two readers differ in one rule: a nonce must be lower case, while a secret may be in
  // either case or mixed. Both want exactly 64 digits, with nothing before, between or after them.
  const std::string hex(64, 'a');
  struct Case {
    const char* what;
    std::string text;
    bool nonce;   // well_formed_nonce
    bool secret;  // secret_from_hex
  } cases[] = {
      {"64 lower-case digits", hex, true, true},
      {"64 upper-case digits", std::string(64, 'F'), false, true},
      {"mixed case", std::string(32, 'a') + std::string(32, 'B'), false, true},
      {"63 digits", std::string(63, 'a'), false, false},
      {"65 digits", std::string(65, 'a'), false, false},
      {"62 digits", std::string(62, 'f'), false, false},
      {"a line break at the end", hex.substr(1) + "\n", false, false},
      {"a letter past f", hex.substr(1) + "g", false, false},
      {"a letter past F", hex.substr(1) + "x", false, false},
      {"a space inside", hex.substr(0, 30) + " " + hex.substr(31), false, false},
      {"nothing", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(well_formed_nonce(c.text), c.nonce) << c.what;
    EXPECT_EQ(secret_from_hex(c.text).has_value(), c.secret) << c.what;
  }
  SecretBytes bytes{};
  // The bytes run 07, 0f, 17 up to ff (31 * 8 + 7 = 255), so each high hex digit from 0 to f
  // occurs. The first byte also shows that a leading zero survives the round trip.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 8 + 7);
  EXPECT_EQ(secret_from_hex(hex_of(bytes)), bytes);
  EXPECT_TRUE(well_formed_nonce(hex_of(bytes))) << "hex_of writes lower case";

  EXPECT_TRUE(proof_matches(hex, hex));
  // Only the last of the 64 characters differs, so a comparison that stops early would be caught.
  // The next line offers a proof one character short.
  EXPECT_FALSE(proof_matches(hex, hex.substr(1) + "b"));
  EXPECT_FALSE(proof_matches(hex, hex.substr(1)));
  EXPECT_FALSE(proof_matches("", "")) << "nothing expected never matches";
}

TEST(PageSecret, IsKeptSealedAndPrivateAndTheSameAtEveryStart) {
  corvetail::testing::TempFolder home;
  const core::DataProtection protection(home / "keys");
  std::filesystem::create_directories(home / "account");
  const auto first = account_page_secret(home / "account", protection);
  ASSERT_TRUE(first);
  // The second call must read back what the first one stored. The assertion above keeps two empty
  // results from passing as equal.
  EXPECT_EQ(account_page_secret(home / "account", protection), first);

  const auto path = home / "account" / kPageSecretFile;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const auto kept = core::read_small_file(path, 4096);
  ASSERT_TRUE(kept);
  const std::string bytes(kept->begin(), kept->end());
  EXPECT_EQ(bytes.find(std::string(first->begin(), first->end())), std::string::npos) << "kept in the clear";

  // Sealed for another user, or damaged: a new secret takes its place.
  const core::DataProtection other(home / "other-keys");
  // Another key folder plays the other user: the stored secret cannot be opened with it. Asking
  // again below with the same keys shows that the replacement was written to the folder and not
  // made up anew for each call.
  const auto replaced = account_page_secret(home / "account", other);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(account_page_secret(home / "account", other), replaced);
}

}  // namespace
}  // namespace corvetail::app
