// The refresh of an own album message over a real store: an inline manifest follows the
// re-seal journal in place, a linked one is rebuilt from its recorded album (with the own live
// pointer) only when it changed and the vault is settled; nothing is written.
#include "app/vault/cards/album_message_refresh.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "app/vault/cards/album_messages.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using core::testing::ok;
using nlohmann::json;

const Bytes kRefreshOwn(38, 1);
// Later than the default card timestamp of 100, so an ordinary refresh takes this clock value as
// its new timestamp.
constexpr std::int64_t kRefreshNow = 5'000;

class AlbumMessageRefreshTest : public core::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    core::DirectChatRow chat;
    chat.chat_id = "pc";
    chat.peer = Bytes(38, 9);
    ok(core::insert_direct_chat(store(), chat));
  }

  // Builds the message in memory without inserting it; the refresh works on the object it is
  // handed. The width of 9 is a marker: an inline refresh must carry it over, a rebuild from an
  // album replaces it.
  static core::ChatMessage card(const std::string& group, const json& manifest, std::int64_t timestamp = 100) {
    core::ChatMessage message;
    message.group_id = group;
    message.id = "m";
    message.sender_peer_id = kRefreshOwn;
    message.media_type = std::string(kAlbumCardType);
    message.media_filename = "Viaje";
    message.text = manifest.dump();
    message.timestamp = timestamp;
    message.media_width = 9;
    return message;
  }

  // The albums are listed anew on each call, so a rename made between two refreshes is seen by the
  // second.
  RefreshOutcome refresh(const core::ChatMessage& message) {
    return refresh_album_message(store(), ok(core::list_albums(store())), message, kRefreshOwn, kRefreshNow);
  }
  // On any other outcome the test is marked failed and an empty message returned, since std::get
  // on the wrong alternative would throw.
  core::ChatMessage refreshed(const core::ChatMessage& message) {
    auto outcome = refresh(message);
    EXPECT_TRUE(std::holds_alternative<refresh::Refreshed>(outcome)) << outcome.index();
    return std::holds_alternative<refresh::Refreshed>(outcome) ? std::get<refresh::Refreshed>(outcome).message
                                                                : core::ChatMessage{};
  }
};

TEST_F(AlbumMessageRefreshTest, InlineManifestsFollowTheResealInPlace) {
  // Only "new" gets a file row. "gone2" has neither row nor key, which shows what an entry keeps
  // when just its cid can be replaced.
  ok(core::add_own_shared_file(store(), "new", "a.jpg", "image/jpeg", 70));
  // The journal holds the old and new cid in the config key itself; the value stays empty.
  ok(core::set_config(store(), "vault-resealed:old:new", ""));
  ok(core::set_config(store(), "vault-resealed:gone:gone2", ""));
  // A cid re-sealed to itself must leave its entry untouched, even the fractional size.
  ok(core::set_config(store(), "vault-resealed:same:same", ""));
  ok(core::upsert_media_key(store(), "new", "knew", "", 1));
  ok(core::upsert_media_key(store(), "same", "ksame", "", 1));
  const json before = {
      {"name", "Viaje"},
      {"extra", {{"z", 1}, {"a", 2}}},
      {"files",
       {{{"cid", "old"}, {"filename", "a.jpg"}, {"size", 5}, {"key", "kold"}},
        {{"size", 11}, {"cid", "gone"}, {"filename", "b.jpg"}},
        {{"cid", "same"}, {"filename", "c.jpg"}, {"size", 2.5}, {"key", "ksame"}},
        {{"cid", "neg"}, {"filename", "d.jpg"}, {"size", -4}},
        {{"cid", "str"}, {"filename", "e.jpg"}, {"size", "9"}}}},
      {"tree", {{"files", {"old", "same"}}, {"folders", {{{"id", "f"}, {"files", {{"old"}}}, {"old", 1}}}}}},
  };
  const auto fresh = refreshed(card("pc", before));
  const json after = json::parse(fresh.text);
  // Size and key come from the store under the new cid: 5 becomes 70 and "kold" becomes "knew".
  EXPECT_EQ(after["files"][0], (json{{"cid", "new"}, {"filename", "a.jpg"}, {"size", 70}, {"key", "knew"}}));
  EXPECT_EQ(after["files"][1], (json{{"cid", "gone2"}, {"filename", "b.jpg"}, {"size", 11}}));  // no file: old size
  EXPECT_EQ(after["files"][2], before["files"][2]);
  // Cids are replaced inside the "files" lists, also in nested folders, but the folder's member
  // named "old" is an object key and stays.
  EXPECT_EQ(after["tree"], (json{{"files", {"new", "same"}}, {"folders", {{{"id", "f"}, {"files", {{"new"}}}, {"old", 1}}}}}));
  EXPECT_EQ(after["extra"], before["extra"]);
  EXPECT_EQ(after["republished_at"], kRefreshNow);
  EXPECT_EQ(fresh.text, after.dump());  // compact, keys in ascending order
  // Only whole, non-negative numbers add up: 70 for "new" and 11 for "gone2". The sizes 2.5, -4
  // and the string "9" count as nothing.
  EXPECT_EQ(fresh.media_size, 70 + 11);
  EXPECT_EQ(fresh.timestamp, kRefreshNow);
  EXPECT_EQ(fresh.media_width, 9u);
  EXPECT_EQ(fresh.id, "m");

  // Nothing moved: refreshed all the same; a timestamp never goes back nor overflows.
  const json current = {{"files", {{{"cid", "same"}, {"filename", "c.jpg"}, {"size", 3}}}}};
  // The card is already later than the clock, 9,000 against 5,000, so it moves on by one.
  EXPECT_EQ(refreshed(card("pc", current, 9'000)).timestamp, 9'001);
  constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
  // One more than the largest 64-bit value would overflow, so the timestamp stays where it is.
  EXPECT_EQ(refreshed(card("pc", current, kLast)).timestamp, kLast);
}

TEST_F(AlbumMessageRefreshTest, WhatIsNotRefreshedInline) {
  // A single entry without a cid leaves the entire message alone, although the first entry is well
  // formed.
  const json one_without_cid = {{"files", {{{"cid", "a"}, {"filename", "a"}}, {{"filename", "b"}}}}};
  EXPECT_TRUE(std::holds_alternative<refresh::Unchanged>(refresh(card("pc", one_without_cid))));
  // In a group, without proof and without a recorded album, the message is not taken as own.
  const json fine = {{"files", json::array()}};
  // "g" has no direct chat row, and the matching sender alone is not enough there; recording a
  // source album below turns the same card into a refreshed one.
  EXPECT_TRUE(std::holds_alternative<refresh::Unchanged>(refresh(card("g", fine))));
  ASSERT_TRUE(set_album_source(store(), "g", "m", "A"));
  EXPECT_TRUE(std::holds_alternative<refresh::Refreshed>(refresh(card("g", fine))));
}

class LinkedRefreshTest : public AlbumMessageRefreshTest {
 protected:
  // Prepares one album with two files, of which only x has a key, and an own live state whose
  // manifest key sits in the config. The recorded source ties the card's id "m" to that album.
  void SetUp() override {
    AlbumMessageRefreshTest::SetUp();
    ok(core::create_album(store(), "A", "Viaje"));
    ok(core::add_own_shared_file(store(), "x", "x.jpg", "image/jpeg", 10));
    ok(core::add_own_shared_file(store(), "y", "y.mp4", "video/mp4", 20));
    ok(core::add_file_to_album(store(), "x", "A"));
    ok(core::add_file_to_album(store(), "y", "A"));
    ok(core::upsert_media_key(store(), "x", "kx", "", 1));
    ok(core::set_album_live_state(store(), "A", "own", "pk", "A", 3, "lcid", 77));
    ok(core::set_config(store(), "live-manifest-key:pk:A", "lkey"));
    ASSERT_TRUE(set_album_source(store(), "pc", "m", "A"));
  }
  // The "manifest" member makes the card a linked one. Its cid "older" differs from the stored
  // "lcid", so the pointer counts as changed until a refresh replaces it.
  static json linked(const json& files) {
    return {{"name", "Viaje"}, {"files", files}, {"manifest", {{"cid", "older"}}}};
  }
};

TEST_F(LinkedRefreshTest, RebuiltFromTheRecordedAlbumWithItsLivePointer) {
  // The card lists x alone while the album holds x and y, so the rebuilt list has to come from the
  // album.
  const auto fresh = refreshed(card("pc", linked({{{"cid", "x"}, {"filename", "x.jpg"}}})));
  const json after = json::parse(fresh.text);
  EXPECT_EQ(after["files"].size(), 2u);
  EXPECT_EQ(after["files"][0], (json{{"cid", "x"}, {"filename", "x.jpg"}, {"mime", "image/jpeg"}, {"size", 10}, {"key", "kx"}}));
  // No key is stored for y, and the entry then omits the member instead of carrying an empty one.
  EXPECT_FALSE(after["files"][1].contains("key"));
  // All but the key come from the album's live state; the key is read from the config entry named
  // after "pk" and "A".
  EXPECT_EQ(after["manifest"],
            (json{{"pubkey", "pk"}, {"d", "A"}, {"ver", 3}, {"cid", "lcid"}, {"ts", 77}, {"key", "lkey"}}));
  EXPECT_EQ(after["republished_at"], kRefreshNow);
  EXPECT_EQ(fresh.media_size, 30);
  // The marker width of 9 gives way to 2, in step with the two files now listed.
  EXPECT_EQ(fresh.media_width, 2u);

  // The same again, with its "republished_at": nothing to publish.
  EXPECT_TRUE(std::holds_alternative<refresh::Unchanged>(refresh(fresh)));
  // Without it, refreshed even though files and pointer are equal.
  json without = after;
  // Removing this one member leaves files and pointer equal, so the refresh that follows can only
  // be due to its absence.
  without.erase("republished_at");
  auto again = card("pc", without);
  EXPECT_TRUE(std::holds_alternative<refresh::Refreshed>(refresh(again)));
}

TEST_F(LinkedRefreshTest, LeftAloneOrPutOff) {
  const auto message = card("pc", linked({{{"cid", "x"}, {"filename", "x.jpg"}}}));
  // Another device's vault records still to apply.
  ok(core::set_config(store(), "acct:vault_partial", "1"));
  EXPECT_TRUE(std::holds_alternative<refresh::NotSettled>(refresh(message)));
  // The flag has to go first, or the following calls would be put off again before any comparison.
  ok(core::delete_config(store(), "acct:vault_partial"));
  // A followed album gets no pointer of its own, so the old one no longer matches.
  ok(core::set_album_live_state(store(), "A", "foreign", "pk", "A", 3, "lcid", 77));
  EXPECT_FALSE(json::parse(refreshed(message).text).contains("manifest"));
  // The recorded album bears another name now.
  ok(core::rename_album(store(), "A", "Otro"));
  // The card still says "Viaje" while the album is now "Otro". That mismatch leaves the message
  // alone, even though its file list and pointer are out of date.
  EXPECT_TRUE(std::holds_alternative<refresh::Unchanged>(refresh(message)));
}

}  // namespace
}  // namespace corvetail::app
