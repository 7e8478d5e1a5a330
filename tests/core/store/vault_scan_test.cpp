#include "core/store/vault_scan.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

class VaultScanTest : public StoreTest {
 protected:
  const Bytes own = peer(1);

  void media(const std::string& group, const std::string& id, const Bytes& sender, const std::string& cid,
             const std::string& type, std::int64_t timestamp, std::int64_t size = 10,
             const std::string& filename = "f") {
    exec("INSERT INTO messages (group_id, id, sender_peer_id, media_cid, media_type, timestamp, media_size, "
         "media_filename) VALUES ('" + group + "', '" + id + "', " + blob_literal(sender) + ", '" + cid + "', '" +
         type + "', " + std::to_string(timestamp) + ", " + std::to_string(size) + ", '" + filename + "')");
  }
  void key(const std::string& cid, const std::string& plain_sha256 = "digest") {
    exec("INSERT INTO media_keys (cid, key_hex, plain_sha256) VALUES ('" + cid + "', 'k', '" + plain_sha256 + "')");
  }
  std::uint64_t scan() {
    auto added = scan_own_media_into_vault(store(), own);
    EXPECT_TRUE(added) << added.error().message;
    return added ? *added : 0;
  }
  std::vector<std::string> vault() { return query_texts(store(), "SELECT cid FROM shared_files ORDER BY cid"); }
  std::vector<std::string> watermark() {
    return query_texts(store(), "SELECT value FROM config WHERE key = 'vault:own_media_scan_ts'");
  }
};

TEST_F(VaultScanTest, TakesQualifyingOwnMediaOnceAndMovesTheWatermark) {
  media("g", "1", own, "img", "image/jpeg", 100);
  key("img");
  media("g", "2", own, "vid", "video/mp4", 110);
  key("vid");
  media("g", "3", own, "aud", "audio/ogg", 120);
  key("aud");
  media("g", "4", own, "pdf", "application/pdf", 300);
  key("pdf");
  media("g", "5", own, "nodigest", "image/png", 130);
  key("nodigest", "");
  media("g", "6", own, "nokey", "image/png", 140);
  media("g", "7", own, "gone", "image/png", 150);
  key("gone");
  exec("INSERT INTO acct_state (key, lamport, device, deleted) VALUES ('vault/file/gone', 1, 1, 1)");
  media("g", "8", peer(2), "theirs", "image/png", 160);
  key("theirs");

  EXPECT_EQ(scan(), 3u);
  EXPECT_EQ(vault(), (std::vector<std::string>{"aud", "img", "vid"}));
  EXPECT_EQ(watermark(), std::vector<std::string>{"300"});
  EXPECT_EQ(scalar("SELECT is_own_media FROM shared_files WHERE cid = 'img'"), 1);

  EXPECT_EQ(scan(), 0u);
  EXPECT_EQ(watermark(), std::vector<std::string>{"300"});

  media("g", "9", own, "late", "image/png", 250);  // stored later, at or below the watermark
  key("late");
  EXPECT_EQ(scan(), 0u);
}

TEST_F(VaultScanTest, OneCidSentTwiceGivesOneRowWithTheGreatestValues) {
  media("g1", "1", own, "c", "image/jpeg", 100, 50, "b.jpg");
  media("g2", "2", own, "c", "image/png", 200, 20, "a.jpg");
  key("c");
  EXPECT_EQ(scan(), 1u);
  EXPECT_EQ(query_texts(store(), "SELECT filename || '|' || mime_type || '|' || size || '|' || added_at || '|' || "
                                 "media_ts || '|' || album_id FROM shared_files"),
            std::vector<std::string>{"b.jpg|image/png|50|200|200|"});
}

TEST_F(VaultScanTest, RepairsUndatedVaultRowsEvenWhenNothingIsAdded) {
  exec("INSERT INTO shared_files (cid, media_ts) VALUES ('dated', 0), ('lonely', 0)");
  media("g", "1", peer(2), "dated", "image/png", 500);
  EXPECT_EQ(scan(), 0u);
  EXPECT_EQ(query_texts(store(), "SELECT cid || ':' || media_ts FROM shared_files ORDER BY cid"),
            (std::vector<std::string>{"dated:500", "lonely:0"}));
}

TEST_F(VaultScanTest, VaultFileSenderNamesTheOtherIdentityBehindMostFiles) {
  auto none = get_vault_file_sender(store(), own);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto own_row = [&](const std::string& cid, const std::string& group, std::int64_t at) {
    exec("INSERT INTO shared_files (cid, origin_group_id, added_at, is_own_media) VALUES ('" + cid + "', '" + group +
         "', " + std::to_string(at) + ", 1)");
  };
  media("g", "1", own, "mine", "image/png", 10);
  own_row("mine", "g", 10);
  auto only_own = get_vault_file_sender(store(), own);
  ASSERT_TRUE(only_own);
  EXPECT_FALSE(*only_own);

  media("g", "2", peer(3), "a", "image/png", 20);
  own_row("a", "g", 20);
  media("g", "3", peer(2), "b", "image/png", 30);
  own_row("b", "g", 30);
  media("g", "4", peer(2), "c", "image/png", 40);
  own_row("c", "g", 40);
  media("h", "5", own, "c", "image/png", 45);  // also sent by the own peer: counts for nobody
  media("g", "6", peer(3), "d", "image/png", 50);
  own_row("d", "g", 50);
  exec("INSERT INTO direct_chats (chat_id) VALUES ('chat');");
  media("chat", "7", peer(4), "e", "image/png", 60);
  own_row("e", "chat", 60);
  media("chat", "8", peer(4), "f", "image/png", 70);
  own_row("f", "chat", 70);
  media("chat", "9", peer(4), "e2", "image/png", 80);
  own_row("e2", "chat", 80);

  auto sender = get_vault_file_sender(store(), own);
  ASSERT_TRUE(sender && *sender);
  EXPECT_EQ(**sender, peer(3));  // peer 2 would tie with two files, but the own peer sent c too
}

}  // namespace
}  // namespace corvetail::core::testing
