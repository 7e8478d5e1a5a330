// The album-message building blocks: the manifest's file list, keys taken from a card, the
// rewrite of moved content ids in a tree, the legacy tag against vectors made by Python, and the
// match of a card's files against the vault's albums.
#include "app/vault/cards/album_messages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/vault/cards/own_album_messages.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// An empty list is a valid answer. A missing list or text that is not JSON gives no value, and one
// bad entry spoils the whole list: the numeric filename of "b" rejects the good entry "a" with it.
TEST(AlbumMessages, FileListsOfManifests) {
  EXPECT_EQ(parse_album_files(R"({"files":[]})"), Files{});
  EXPECT_EQ(parse_album_files(R"({"files":[{"cid":"a","filename":"x.jpg","size":1},{"cid":"b","filename":""}]})"),
            (Files{{"a", "x.jpg"}, {"b", ""}}));
  EXPECT_FALSE(parse_album_files(R"({"files":[{"cid":"a","filename":"x"},{"cid":"b","filename":3}]})"));
  EXPECT_FALSE(parse_album_files(R"({"name":"x"})"));
  EXPECT_FALSE(parse_album_files("no json"));
}

TEST(AlbumMessages, MovedIdsAreRewrittenInValuesNeverInKeys) {
  // "old" stands here as a value at three depths, the deepest in an array within an array, and
  // once as a key. Only the values may change, so "old":1 survives.
  auto tree = nlohmann::json::parse(R"({"files":["old","keep"],"folders":[{"id":"old","files":[["old"]],"old":1}]})");
  remap_json_strings(tree, {{"old", "new"}});
  EXPECT_EQ(tree, nlohmann::json::parse(R"({"files":["new","keep"],"folders":[{"id":"new","files":[["new"]],"old":1}]})"));
}

TEST(AlbumMessages, LegacyTagsAgainstPythonVectors) {
  std::ifstream in(support::test_data_dir() + "/vault/legacy_tag_vectors.json");
  ASSERT_TRUE(in) << "tests/data/vault/legacy_tag_vectors.json is missing";
  const auto vectors = nlohmann::json::parse(in);
  ASSERT_EQ(vectors.size(), 4u);
  for (const auto& v : vectors) {
    core::ChatMessage m;
    m.group_id = v["group_id"];
    m.id = v["id"];
    // The vectors carry the sender as hex, while the message holds raw bytes, so it is decoded
    // before the tag is computed.
    m.sender_peer_id = hex_decode(v["sender_hex"].get<std::string>()).value();
    m.media_filename = v["media_filename"];
    m.text = v["text"];
    m.timestamp = v["timestamp"];
    EXPECT_EQ(legacy_album_tag_hex(m), v["tag"].get<std::string>()) << v.dump();
  }
}

TEST(AlbumMessages, SameFilesMatchIsExactAndRefusesAmbiguity) {
  const std::vector<core::VaultAlbumSnapshot> albums = {
      {"A", "Viaje", {"x", "y"}}, {"B", "Viaje", {"x"}}, {"C", "Otro", {"x", "y"}}};
  // Only the name and the set of content ids count; the second member of each pair plays no part.
  // In the next call x comes twice and folds into the set {x}, which picks B and not A.
  EXPECT_EQ(std::get<std::string>(find_album_with_same_files(albums, "Viaje", {{"x", "1"}, {"y", "2"}})), "A");
  EXPECT_EQ(std::get<std::string>(find_album_with_same_files(albums, "Viaje", {{"x", "1"}, {"x", "2"}})), "B");
  // The name is compared with its case, and an empty list of files matches no album.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(find_album_with_same_files(albums, "viaje", {{"x", "1"}})));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(find_album_with_same_files(albums, "Viaje", {})));
  auto twice = albums;
  twice.push_back({"D", "Viaje", {"x", "y"}});
  // A and D now share both name and files, so neither id is returned: the caller is told of the
  // ambiguity instead of getting the first match.
  EXPECT_TRUE(std::holds_alternative<AmbiguousAlbum>(find_album_with_same_files(twice, "Viaje", {{"x", ""}, {"y", ""}})));
}

class AlbumKeysTest : public core::testing::StoreTest {};

TEST_F(AlbumKeysTest, CardKeysNeverReplaceAKnownOne) {
  ASSERT_TRUE(core::upsert_media_key(store(), "known", "sealer-key", "digest", 1));
  const auto tried = import_album_keys(
      store(), R"({"files":[{"cid":"known","key":"other"},{"cid":"new","key":"k2"},{"cid":"nokey"},{"cid":"","key":"k"}]})");
  // Four entries count as one. The id with a known key, the entry without a key and the one with
  // an empty id are all left out.
  EXPECT_EQ(tried, 1u);
  EXPECT_EQ(core::get_media_key(store(), "known").value()->key_hex, "sealer-key");
  EXPECT_EQ(core::get_media_key(store(), "new").value()->key_hex, "k2");
  // The card gives no digest for the content, so the new row holds an empty one.
  EXPECT_EQ(core::get_media_key(store(), "new").value()->plain_sha256, "");
}

}  // namespace
}  // namespace corvetail::app
