/*
 * Checks how a root folder and the account folders under its `accounts` are chosen, recorded,
 * named and searched. The tests lay out small trees of identities and marker files in a temporary
 * home, then ask the functions which folder or account they see. Two files in the root carry the
 * state: `active_account` holds the relative path that set_active_account writes and
 * resolve_active_account reads, and `account_id` names an account whose identity is not there yet.
 * Where a recorded choice cannot be followed, the resolver still returns a folder and explains
 * itself in a note.
 */
#include "core/account_split/account_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/identity/identity.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::core {
namespace {

class AccountFoldersTest : public testing::AccountFolderTest {
 protected:
  // The base class is constructed first, so `home` is ready here. This is only a path: tests that
  // write straight into the root create it themselves.
  std::filesystem::path root = home / "root";

  // Creates the parent folders and replaces earlier content, so a loop can record one text after
  // another. Binary mode keeps line ends exactly as given.
  static void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Puts an identity into `folder`, or loads the one already there, and returns the peer id of its
  // key for comparison.
  p2p::PeerId make_identity(const std::filesystem::path& folder) {
    auto identity = load_or_create_identity(folder, protection);
    EXPECT_TRUE(identity) << identity.error().message;
    return keypair_peer_id(*identity);
  }
};

// Nothing is written beforehand: with neither marker file present, the root itself is the
// account's folder.
TEST_F(AccountFoldersTest, RootOfAnEarlierVersionOpensTheRootWithoutANote) {
  const auto active = resolve_active_account(root);
  EXPECT_EQ(active.folder, root);
  EXPECT_FALSE(active.note);
}

TEST_F(AccountFoldersTest, RecordedFolderWithAnIdentityOpensWhateverWhiteSpaceSurroundsIt) {
  make_identity(root / "accounts" / "ABCDEFGH1234");
  for (const char* text : {"accounts/ABCDEFGH1234\n", "  accounts/ABCDEFGH1234 \t"}) {
    write_text(root / "active_account", text);
    const auto active = resolve_active_account(root);
    EXPECT_EQ(active.folder, root / "accounts/ABCDEFGH1234") << text;
    EXPECT_FALSE(active.note) << text;
  }
}

// Identities wait at accounts/x and at x, so texts such as "./x" or "accounts//x" would reach a
// real one if they were simply joined to the root. They are refused for their form; "missing" is
// well formed but leads to no identity.
TEST_F(AccountFoldersTest, RecordedTextsThatLeaveOrBendThePathOpenTheRootWithANote) {
  make_identity(root / "accounts" / "x");
  make_identity(root / "x");
  for (const char* text : {"../x", "./x", "accounts//x", "/x", "accounts/x/", ".", "accounts\\..\\x", "missing"}) {
    write_text(root / "active_account", text);
    const auto active = resolve_active_account(root);
    EXPECT_EQ(active.folder, root) << text;
    EXPECT_EQ(active.note, "la carpeta activa «" + std::string(text) + "» no es la de una cuenta: se abre la base");
  }
}

TEST_F(AccountFoldersTest, RootWaitingForItsPhraseOpensTheNewestAccountElseANewOne) {
  // An account_id without an identity beside it is what marks the root as waiting for its phrase.
  write_text(root / "account_id", p2p::PeerId::random().to_base58());
  auto active = resolve_active_account(root);
  EXPECT_EQ(active.folder, root / "accounts" / "_nueva");
  EXPECT_EQ(active.note, "la base espera las 12 palabras de su cuenta: se abre " + (root / "accounts" / "_nueva").string());

  make_identity(root / "accounts" / "old");
  make_identity(root / "accounts" / "new");
  const auto now = std::filesystem::file_time_type::clock::now();
  // Both identity files of a folder get the same age, since folders made moments apart could carry
  // equal times. At one hour against two, "new" must win.
  for (const char* name : {"identity.mnemonic", "identity.key"}) {
    std::filesystem::last_write_time(root / "accounts" / "old" / name, now - std::chrono::hours(2));
    std::filesystem::last_write_time(root / "accounts" / "new" / name, now - std::chrono::hours(1));
  }
  active = resolve_active_account(root);
  EXPECT_EQ(active.folder, root / "accounts" / "new");
}

TEST_F(AccountFoldersTest, AccountOfAFolderComesFromItsIdentityBeforeItsAccountIdFile) {
  const auto waiting = p2p::PeerId::random();
  std::filesystem::create_directories(root);
  ASSERT_TRUE(write_account_id(root, waiting));
  EXPECT_EQ(account_of_folder(root, protection), waiting);
  // The same folder now has an identity of another account than its file named, and the identity
  // decides.
  const auto own = make_identity(root);
  EXPECT_EQ(account_of_folder(root, protection), own);
  EXPECT_FALSE(account_id_from_file(root));
  remove_account_id(root);
  remove_account_id(root);  // a missing file is no error
  EXPECT_FALSE(std::filesystem::exists(root / "account_id"));
}

// The tail is the last 12 characters of the peer id. If it were ABCDEFGH1234, the first path would
// be accounts/ABCDEFGH1234 and, once that name is taken, accounts/ABCDEFGH1234-2.
TEST_F(AccountFoldersTest, NewFolderPathsTakeTheTailAndANumberWhenTaken) {
  const auto peer = p2p::PeerId::random();
  const std::string tail = peer.to_base58().substr(peer.to_base58().size() - 12);
  EXPECT_EQ(account_folder_path(root, peer), root / "accounts" / tail);
  write_text(root / "accounts" / tail, "a file takes the name too");
  EXPECT_EQ(account_folder_path(root, peer), root / "accounts" / (tail + "-2"));
}

TEST_F(AccountFoldersTest, FindAccountFolderLooksAtTheRootThenAccountsSkippingTheExcluded) {
  const auto in_root = make_identity(root);
  const auto elsewhere = make_identity(root / "accounts" / "b");
  EXPECT_EQ(find_account_folder(root, in_root, std::nullopt, protection), root);
  EXPECT_EQ(find_account_folder(root, elsewhere, std::nullopt, protection), root / "accounts" / "b");
  // The third argument is the folder to pass over; this account lives nowhere else, so nothing is
  // found.
  EXPECT_FALSE(find_account_folder(root, in_root, root, protection));
  EXPECT_FALSE(find_account_folder(root, p2p::PeerId::random(), std::nullopt, protection));
}

TEST_F(AccountFoldersTest, ActiveAccountIsRecordedRelativeToTheRootAndNeverOutsideIt) {
  std::filesystem::create_directories(root);
  ASSERT_TRUE(set_active_account(root, root / "accounts" / "x"));
  std::ifstream in(root / "active_account");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "accounts/x");
  ASSERT_TRUE(set_active_account(root, root));
  // The root itself is recorded as an empty file, not as ".", which the resolver refuses.
  EXPECT_EQ(std::filesystem::file_size(root / "active_account"), 0u);
  // The second path begins with the root's own text and still leaves it, so comparing prefixes
  // would not be enough.
  for (const auto& outside : {home / "elsewhere", root / ".." / "sibling"}) {
    const auto refused = set_active_account(root, outside);
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error().message, "la carpeta de la cuenta no está dentro de la base");
  }
  EXPECT_FALSE(std::filesystem::exists(root / "active_account.tmp"));
}

TEST_F(AccountFoldersTest, PreviousIdentityOfAnotherAccountIsCopiedOnce) {
  const auto old = make_identity(root);
  const std::string tail = old.to_base58().substr(old.to_base58().size() - 12);
  // The identity in the folder already belongs to the account passed in, so no copy is due.
  ASSERT_TRUE(keep_previous_identity(root, old, protection));
  EXPECT_FALSE(std::filesystem::exists(root / ("identity.prev-" + tail + ".key")));
  // For a different account both identity files are copied under the tail of the old account, and
  // the original stays in place.
  ASSERT_TRUE(keep_previous_identity(root, p2p::PeerId::random(), protection));
  EXPECT_TRUE(std::filesystem::exists(root / ("identity.prev-" + tail + ".mnemonic")));
  EXPECT_TRUE(std::filesystem::exists(root / ("identity.prev-" + tail + ".key")));
  EXPECT_TRUE(std::filesystem::exists(root / "identity.key"));
}

}  // namespace
}  // namespace corvetail::core
