#pragma once
// A data root whose root folder is an account folder holding the identity of account A and a
// database that mixes A with account B: B's group g1 and chat c1 are marked foreign, A's group
// g2 is live in the account state, B sent media in g3 (10 bytes) and A in g2 (100 bytes), so
// A stays and B leaves for a new folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/account_split/identity_files.hpp"
#include "core/identity/identity.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::core::testing {

class MixedFolderTest : public AccountFolderTest {
 protected:
  void SetUp() override {
    root = home / "root";
    auto identity = load_or_create_identity(root, protection);
    ASSERT_TRUE(identity) << identity.error().message;
    peer_a = keypair_peer_id(*identity);
    a = account_id_of(peer_a);
    b = account_id_of(peer_b);
    sql(root,
        "INSERT OR REPLACE INTO config (key, value) VALUES ('acct:account', '" + a + "'), ('network_version', '3');"
        "INSERT INTO acct_foreign (key, account) VALUES ('grp/g1', '" + b + "'), ('chat/c1', '" + b + "');"
        "INSERT INTO acct_state (key, lamport, device, deleted, value) VALUES ('grp/g2', 1, 1, 0, x'0801');"
        "INSERT INTO group_keys (group_id, key_hex) VALUES ('g1', 'aa'), ('g2', 'bb');"
        "INSERT INTO direct_chats (chat_id) VALUES ('c1');"
        "INSERT INTO peers (peer_id) VALUES ('somebody');"
        "INSERT INTO messages (id, group_id, sender_peer_id, media_cid, media_size) VALUES"
        " ('m1', 'g1', x'00', '', 0),"
        " ('m2', 'g2', x'" + a + "', 'cid-a', 100),"
        " ('m3', 'g3', x'" + b + "', 'cid-b', 10);"
        "INSERT INTO media_index (cid, relative_path) VALUES ('cid-a', 'cid-a'), ('cid-b', 'g3/cid-b');");
    write_file(root / "media" / "cid-a", "aaaaaaaaaa");
    write_file(root / "media" / "g3" / "cid-b", "bbbbbbbbbb");
    write_file(root / "nerve_nodes.txt", "node");
  }

  static void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  /// Runs statements on the folder's store (opened, and so created, by the store itself).
  static void sql(const std::filesystem::path& folder, const std::string& statements) {
    auto store = open_store(folder / "db");
    ASSERT_TRUE(store) << store.error().message;
    auto done = (*store)->lock_writer()->exec(statements);
    ASSERT_TRUE(done) << done.error().message;
  }

  /// The texts of column 0 of `query` on the folder's database, read without the store.
  static std::vector<std::string> texts(const std::filesystem::path& folder, const std::string& query) {
    auto connection = open_read_connection(folder / "db" / "corvetail.db");
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return {};
    auto rows = query_list(**connection, query, [](const Statement& row) { return row.column_text(0); });
    EXPECT_TRUE(rows) << rows.error().message;
    return rows.value_or(std::vector<std::string>{});
  }

  std::filesystem::path b_folder() const {
    return root / "accounts" / peer_b.to_base58().substr(peer_b.to_base58().size() - 12);
  }

  /// Both accounts' rows where a finished split puts them, nothing lost.
  void expect_split_done() {
    EXPECT_EQ(texts(root, "SELECT group_id FROM messages ORDER BY group_id"), (std::vector<std::string>{"g2"}));
    EXPECT_EQ(texts(b_folder(), "SELECT group_id FROM messages ORDER BY group_id"),
              (std::vector<std::string>{"g1", "g3"}));
    EXPECT_EQ(texts(b_folder(), "SELECT chat_id FROM direct_chats"), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(texts(root, "SELECT chat_id FROM direct_chats"), (std::vector<std::string>{}));
    EXPECT_EQ(texts(b_folder(), "SELECT value FROM config WHERE key = 'acct:account'"), (std::vector<std::string>{b}));
    EXPECT_EQ(texts(b_folder(), "SELECT value FROM config WHERE key = 'network_version'"),
              (std::vector<std::string>{"3"}));
    EXPECT_EQ(texts(root, "SELECT account FROM acct_foreign"), (std::vector<std::string>{}));
    EXPECT_EQ(texts(b_folder(), "SELECT peer_id FROM peers"), (std::vector<std::string>{}));
    EXPECT_TRUE(std::filesystem::exists(b_folder() / "media" / "g3" / "cid-b"));
    EXPECT_FALSE(std::filesystem::exists(b_folder() / "media" / "cid-a"));
    EXPECT_TRUE(std::filesystem::exists(b_folder() / "nerve_nodes.txt"));
    EXPECT_TRUE(std::filesystem::exists(b_folder() / "account_id"));
    EXPECT_FALSE(std::filesystem::exists(root / ".separando"));
    bool kept_backup = false;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      kept_backup |= entry.path().filename().string().starts_with("db.antes-de-separar-");
    }
    EXPECT_TRUE(kept_backup);
  }

  std::filesystem::path root;
  p2p::PeerId peer_a = p2p::PeerId::random();
  p2p::PeerId peer_b = p2p::PeerId::random();
  std::string a, b;
};

}  // namespace corvetail::core::testing
