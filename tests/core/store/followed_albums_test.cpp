// Followed live albums over a real store: folder ids against Node.js's SHA-256
// (tests/data/live_album), the import of a live card and of the same card again, applying
// versions (files, folders, name, keys, thumbnails), the sync outcomes and the capture.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/store/album_walks.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/followed_albums.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

using nlohmann::json;

class FollowedAlbumsTest : public StoreTest {
 protected:
  std::vector<std::string> files_of(const std::string& album) {
    std::vector<std::string> cids;
    for (const auto& row : ok(list_album_files(store(), album))) cids.push_back(row.cid);
    std::sort(cids.begin(), cids.end());
    return cids;
  }
  std::vector<std::string> children(const std::string& album) {
    std::vector<std::string> names;
    for (const auto& [id, name] : ok(list_child_albums(store(), album))) names.push_back(name);
    return names;
  }
  std::string imported(const json& card, std::optional<std::string> group = std::nullopt) {
    auto outcome = ok(import_live_album(store(), data.path(), card, group));
    if (auto* created = std::get_if<followed::Created>(&outcome)) return "created " + created->album_id;
    if (auto* existing = std::get_if<followed::Existing>(&outcome)) return "existing " + existing->album_id;
    return "not live";
  }
  static json entry(const std::string& cid, const std::string& key = "") {
    json e{{"cid", cid}, {"filename", cid + ".jpg"}, {"mime", "image/jpeg"}, {"size", 4}};
    if (!key.empty()) e["key"] = key;
    return e;
  }
  static json live_card(std::int64_t ver, json files, json tree = nullptr) {
    json card{{"files", files},
              {"manifest", {{"cid", "m" + std::to_string(ver)}, {"d", "D"}, {"key", "kk"}, {"pubkey", "P"}, {"ts", 7}, {"ver", ver}}},
              {"name", "Viaje"},
              {"republished_at", 1}};
    if (!tree.is_null()) card["tree"] = tree;
    return card;
  }
  corvetail::testing::TempFolder data;
};

TEST_F(FollowedAlbumsTest, FolderIdsMatchTheReference) {
  std::ifstream in(support::test_data_dir() + "/live_album/live_vectors.json");
  ASSERT_TRUE(in) << "tests/data/live_album/live_vectors.json is missing";
  const auto all = json::parse(in);  // held here: a loop over a member of a temporary outlives it
  for (const auto& c : all["folders"]) {
    EXPECT_EQ(live_folder_album_id(c["root"].get<std::string>(), c["folder"].get<std::string>()), c["id"]);
  }
}

TEST_F(FollowedAlbumsTest, CardsThatAreNotLive) {
  for (const auto& card : {json{{"files", json::array()}}, json{{"manifest", nullptr}},
                           json{{"manifest", {{"pubkey", "P"}}}}, json{{"manifest", {{"d", "D"}, {"pubkey", 1}}}}}) {
    EXPECT_EQ(imported(card), "not live") << card;
  }
  EXPECT_EQ(count_rows("shared_albums"), 0);
}

TEST_F(FollowedAlbumsTest, ImportFollowsThenTheSameAddressIsExistingAndMovesOnlyForward) {
  const json tree{{"files", {"a"}}, {"folders", {{{"id", "f1"}, {"name", "Día 1"}, {"files", {"b"}}, {"folders", json::array()}}}}};
  const auto first = imported(live_card(2, {entry("a", "ka"), entry("b"), entry("c.d")}, tree), "grupo");
  ASSERT_TRUE(first.starts_with("created "));
  const auto id = first.substr(8);
  const auto live = ok(get_album_live_state(store(), id));
  EXPECT_EQ(*live, (AlbumLiveState{"foreign", "P", "D", 2, "m2", 7, "grupo"}));
  EXPECT_EQ(ok(get_config(store(), "live-manifest-key:P:D")), "kk");
  EXPECT_EQ(ok(get_media_key(store(), "a"))->key_hex, "ka");
  EXPECT_EQ(files_of(id), std::vector<std::string>{"a"});
  EXPECT_EQ(children(id), std::vector<std::string>{"Día 1"});
  EXPECT_EQ(files_of(live_folder_album_id(id, "f1")), std::vector<std::string>{"b"});
  EXPECT_FALSE(ok(get_shared_file(store(), "a"))->is_own_media);

  // The same card again changes nothing; a newer one applies its content.
  EXPECT_EQ(imported(live_card(2, {entry("z")})), "existing " + id);
  EXPECT_EQ(files_of(id), std::vector<std::string>{"a"});
  EXPECT_EQ(imported(live_card(3, {entry("a"), entry("z")})), "existing " + id);
  EXPECT_EQ(files_of(id), (std::vector<std::string>{"a", "z"}));
  EXPECT_TRUE(children(id).empty()) << "a version without a tree has no sub-albums";
  EXPECT_EQ(ok(get_album_live_state(store(), id))->live_ver, 3);
}

TEST_F(FollowedAlbumsTest, ACardNeverRewritesAnOwnLiveAlbum) {
  ok(create_album(store(), "D", "Mío"));
  ok(set_album_live_state(store(), "D", "own", "P", "D", 1, "m1", 1));
  ok(add_own_shared_file(store(), "mine", "m.jpg", "image/jpeg", 1));
  ok(add_file_to_album(store(), "mine", "D"));
  EXPECT_EQ(imported(live_card(99, json::array())), "existing D");
  EXPECT_EQ(files_of("D"), std::vector<std::string>{"mine"});
  EXPECT_EQ(ok(get_album_live_state(store(), "D"))->live_ver, 1);
}

TEST_F(FollowedAlbumsTest, SyncOutcomesAndAnAppliedVersion) {
  const auto id = imported(live_card(1, {entry("a"), entry("b")})).substr(8);
  ok(upsert_album_with_parent(store(), "mine", "Añadido a mano", id));
  auto live = *ok(get_album_live_state(store(), id));
  auto sync = [&](LivePointer pointer, std::optional<ParsedManifest> manifest) {
    return ok(sync_followed_album(store(), data.path(), id, live, pointer, manifest));
  };
  AlbumLiveState plain = live;
  plain.live_kind = "own";
  EXPECT_TRUE(std::holds_alternative<followed::NotFollowed>(
      ok(sync_followed_album(store(), data.path(), id, plain, {false, 5, "x", 1}, std::nullopt))));
  EXPECT_TRUE(std::holds_alternative<followed::UpToDate>(sync({false, 1, "x", 1}, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<followed::UpToDate>(sync({false, 0, "x", 1}, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<followed::NeedsManifest>(sync({false, 2, "m2", 8}, std::nullopt)));

  const auto manifest = parse_album_json(json{{"files", {entry("b", "kb"), {{"cid", "c"}, {"thumb", "aGk="}}, entry("e")}},
                                              {"fmt", 2},
                                              {"name", "Viaje 2"},
                                              {"tree", {{"files", {"b", "c", "missing"}},
                                                        {"folders", {{{"id", "f"}, {"name", "F"}, {"files", {"e"}}},
                                                                     {{"id", "f"}, {"name", "otra vez"}},
                                                                     {{"id", ""}, {"name", "vacía"}}}}}},
                                              {"v", 2}}
                                             .dump());
  ASSERT_TRUE(manifest);
  for (int round = 0; round < 2; ++round) {
    auto outcome = sync({false, 2, "m2", 8}, manifest);
    ASSERT_TRUE(std::holds_alternative<followed::Updated>(outcome));
    const auto update = std::get<followed::Updated>(outcome).update;
    EXPECT_EQ(update.added, round == 0 ? 1u : 0u);
    EXPECT_EQ(update.removed, round == 0 ? 1u : 0u);
    EXPECT_EQ(update.renamed, round == 0);
    live = *ok(get_album_live_state(store(), id));
    live.live_ver = 1;  // applies the same version again: no second copy of anything
  }
  EXPECT_EQ(files_of(id), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(children(id), std::vector<std::string>{"F"}) << "the user's own sub-album goes, a folder listed twice is one";
  EXPECT_EQ(files_of(live_folder_album_id(id, "f")), std::vector<std::string>{"e"});
  EXPECT_TRUE(ok(get_shared_file(store(), "a"))) << "a file leaving the album stays in the vault";
  EXPECT_EQ(ok(get_media_key(store(), "b"))->key_hex, "kb");
  std::ifstream thumb(data.path() / "thumbs_hq" / "c");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(thumb), {}), "hi");
  EXPECT_EQ(*ok(get_album_live_state(store(), id)), (AlbumLiveState{"foreign", "P", "D", 2, "m2", 8, ""}));

  EXPECT_TRUE(std::holds_alternative<followed::Closed>(sync({true, 2, "", 9}, std::nullopt)));
  EXPECT_EQ(count_rows("shared_albums"), 0);
  EXPECT_TRUE(ok(get_shared_file(store(), "e")));
}

TEST_F(FollowedAlbumsTest, CaptureMakesAnOrdinaryCopy) {
  EXPECT_EQ(capture_followed_album(store(), "nothing").error(), kOnlyFollowedCaptured);
  ok(create_album(store(), "own", "Mío"));
  ok(set_album_live_state(store(), "own", "own", "P", "own", 1, "m", 1));
  EXPECT_EQ(capture_followed_album(store(), "own").error(), kOnlyFollowedCaptured);
  const json tree{{"files", {"a"}},
                  {"folders", {{{"id", "f"}, {"name", "F"}, {"files", {"b"}},
                                {"folders", {{{"id", "g"}, {"name", "G"}, {"files", {"c"}}}}}}}}};
  const auto id = imported(live_card(1, {entry("a"), entry("b"), entry("c")}, tree)).substr(8);
  auto captured = capture_followed_album(store(), id);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(ok(get_album_live_state(store(), id)), std::nullopt);
  EXPECT_EQ(ok(get_album_live_state(store(), *captured))->live_kind, "");
  EXPECT_EQ(files_of(*captured), std::vector<std::string>{"a"});
  const auto child = ok(list_child_albums(store(), *captured));
  ASSERT_EQ(child.size(), 1u);
  EXPECT_EQ(child[0].second, "F");
  EXPECT_EQ(files_of(child[0].first), std::vector<std::string>{"b"});
  EXPECT_EQ(children(child[0].first), std::vector<std::string>{"G"});
}

}  // namespace
}  // namespace corvetail::core::testing
