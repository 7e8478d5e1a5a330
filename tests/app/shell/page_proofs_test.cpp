// The proofs the program shows its page, against figures made outside this code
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

TEST(PageProofs, MatchTheOutsideVectors) {
  std::ifstream file(support::test_data_dir() + "/page_proofs/vectors.json");
  ASSERT_TRUE(file) << "tests/data/page_proofs/vectors.json is missing";
  const auto vectors = nlohmann::json::parse(file);
  const auto& in = vectors["inputs"];
  const auto bytes = [&](const char* name) { return *secret_from_hex(in[name].get<std::string>()); };
  const auto key = bytes("key");
  const auto port = static_cast<std::uint16_t>(std::stoi(in["port"].get<std::string>()));
  const auto nonce = in["nonce"].get<std::string>();
  const auto start = in["start"].get<std::string>();
  const PageProofs proofs(key, port, start, bytes("account_secret"), StartHandover{bytes("ticket"), bytes("handed_in")});
  EXPECT_EQ(proofs.hello_proof(nonce), vectors["hello"]);
  EXPECT_EQ(proofs.call_token(), vectors["calls"]);
  EXPECT_EQ(proofs.stream_proof(nonce), vectors["stream"]);
  EXPECT_EQ(proofs.port_secret(), in["port_secret"]);
  EXPECT_EQ(proofs.ticket_proof(nonce), vectors["ticket_proof"]);
  EXPECT_EQ(proofs.stream_ticket_proof(nonce), vectors["stream_ticket_proof"]);
  EXPECT_EQ(proofs.claim_proof(), vectors["claim"]);
  EXPECT_EQ(proofs.account_proof(nonce), vectors["account"]);
  EXPECT_EQ(proofs.wrapped_key(nonce), vectors["wrapped_key"]);
  EXPECT_EQ(proofs.wrapped_ticket(nonce), vectors["wrapped_ticket"]);

  EXPECT_EQ(nlohmann::json::parse(proofs.hello_answer(nonce)),
            (nlohmann::json{{"start", start}, {"proof", vectors["hello"]}, {"ticket_proof", vectors["ticket_proof"]},
                            {"account", vectors["account"]}, {"key", vectors["wrapped_key"]},
                            {"ticket", vectors["wrapped_ticket"]}}));
  EXPECT_EQ(nlohmann::json::parse(proofs.stream_heartbeat(nonce)),
            (nlohmann::json{{"start", start}, {"proof", vectors["stream"]}, {"ticket_proof", vectors["stream_ticket_proof"]}}))
      << "no secret rides on the stream";
  for (const bool with_ticket : {false, true}) {
    EXPECT_EQ(nlohmann::json::parse(proofs.claim_answer(nonce, bytes("handed_out"), with_ticket)),
              (nlohmann::json{{"secret", in["port_secret"]},
                              {"handover", in["handed_out"]},
                              {"ticket", in["ticket"]},
                              {"proof", vectors[with_ticket ? "claimed_with_ticket" : "claimed_with_key"]}}));
  }

  // The first start on a port has a ticket and nothing to prove; without an account, neither.
  const PageProofs first(key, port, start, bytes("account_secret"), StartHandover{bytes("ticket"), std::nullopt});
  EXPECT_EQ(nlohmann::json::parse(first.hello_answer(nonce)),
            (nlohmann::json{{"start", start}, {"proof", vectors["hello"]}, {"ticket_proof", vectors["ticket_proof"]}}));
  EXPECT_EQ(nlohmann::json::parse(first.stream_heartbeat(nonce)),
            (nlohmann::json{{"start", start}, {"proof", vectors["stream"]}, {"ticket_proof", vectors["stream_ticket_proof"]}}));
  const PageProofs keyless(key, port, start);
  EXPECT_EQ(nlohmann::json::parse(keyless.hello_answer(nonce)),
            (nlohmann::json{{"start", start}, {"proof", vectors["hello"]}}));
  EXPECT_EQ(nlohmann::json::parse(keyless.stream_heartbeat(nonce)),
            (nlohmann::json{{"start", start}, {"proof", vectors["stream"]}}));
}

TEST(PageProofs, TakeOnlyWellFormedInput) {
  const std::string hex(64, 'a');
  EXPECT_TRUE(well_formed_nonce(hex));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), hex.substr(1) + "\n",
                                hex.substr(1) + "g", std::string()}) {
    EXPECT_FALSE(well_formed_nonce(bad)) << bad;
  }
  EXPECT_TRUE(secret_from_hex(std::string(64, 'F')));
  EXPECT_FALSE(secret_from_hex(std::string(62, 'f')));
  EXPECT_FALSE(secret_from_hex(std::string(63, 'f') + "x"));
}

TEST(PageSecret, IsKeptSealedAndPrivateAndTheSameAtEveryStart) {
  corvetail::testing::TempFolder home;
  const core::DataProtection protection(home / "keys");
  std::filesystem::create_directories(home / "account");
  const auto first = account_page_secret(home / "account", protection);
  ASSERT_TRUE(first);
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
  const auto replaced = account_page_secret(home / "account", other);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(account_page_secret(home / "account", other), replaced);
}

}  // namespace
}  // namespace corvetail::app
