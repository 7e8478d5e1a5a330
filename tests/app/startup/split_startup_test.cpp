#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/program/logging.hpp"
#include "app/startup/startup.hpp"
#include "core/account_split/account_folders.hpp"
#include "tests/core/account_split/mixed_folder.hpp"

namespace corvetail::app {
namespace {

using SplitStartupTest = core::testing::MixedFolderTest;

TEST_F(SplitStartupTest, MixedRootIsSplitBeforeTheStoreOpensAndTheNodeFollowsItsIdentity) {
  // B holds more media and stays; A, whose identity the root holds, moves to a folder of its own.
  sql(root, "UPDATE messages SET media_size = 1000 WHERE id = 'm3'");
  const std::vector<std::string> args = {"--data-dir", root.string()};
  std::ostringstream out, err;
  ASSERT_EQ(run(args, out, err, protection, [] {}), 0) << err.str();
  EXPECT_EQ(out.str(), peer_a.to_base58() + "\n");

  const std::string tail_a = peer_a.to_base58().substr(peer_a.to_base58().size() - 12);
  const auto a_folder = root / "accounts" / tail_a;
  EXPECT_TRUE(std::filesystem::exists(a_folder / "db" / "corvetail.db"));
  std::ifstream in(root / kLogFileName);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("[CUENTAS] carpeta mezclada " + root.string() + " separada en "), std::string::npos) << log;
  EXPECT_NE(log.find("[CUENTAS] tras separar la carpeta mezclada, el arranque sigue en " + a_folder.string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[CUENTAS] carpeta de la cuenta " + a_folder.string() + " (base " + root.string() + ")"),
            std::string::npos)
      << log;

  // The next start opens A's folder directly; the root now waits for B's recovery phrase.
  std::ostringstream again_out, again_err;
  ASSERT_EQ(run(args, again_out, again_err, protection, [] {}), 0) << again_err.str();
  EXPECT_EQ(again_out.str(), peer_a.to_base58() + "\n");
  EXPECT_EQ(core::resolve_active_account(root).folder, a_folder);
}

}  // namespace
}  // namespace corvetail::app
