/*
 * Builds vault and live album records by hand and passes each to expect_json with the JSON text it
 * must give. Most of the cases are about which keys drop out when a value is absent and which stay
 * with a zero, false, empty or null value. The photo built here serves both shared file cases, and
 * every_fact fills in what the photo leaves unset.
 */
#include "app/records/vault_records.hpp"

#include <gtest/gtest.h>

#include "app/records/live_album_records.hpp"
#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

// Filled by position: thumb id, thumb data, sender, manifest, init id, segment ids, then the
// on-disk and start-ready flags. Swapping two strings would still compile, and only the expected
// JSON would show it.
MediaThumbFacts every_fact() {
  return {"t1", "AAEC", "12D3Koo", "#EXTM3U\n", "i1", {"s1", "s2"}, true, true};
}

// Leaves the facts at their defaults, so a test can add them and see just those keys change.
SharedFileInfo photo() {
  SharedFileInfo file;
  file.cid = "c1";
  file.filename = "playa.jpg";
  file.mime_type = "image/jpeg";
  file.size = 123456;
  file.added_at = 1700000000;
  file.album_ids = {"a1"};
  file.is_own = true;
  file.group_id = "g1";
  file.media_ts = 1690000000;
  return file;
}

TEST(VaultRecordsJson, SharedFileWithAndWithoutItsOptionalKeys) {
  // With default facts the thumb and HLS keys are left out, but the two flags are written as
  // false.
  expect_json(photo(),
              R"({"cid":"c1","filename":"playa.jpg","mime_type":"image/jpeg","size":123456,"added_at":1700000000,)"
              R"("album_ids":["a1"],"is_own":true,"group_id":"g1","media_ts":1690000000,)"
              R"("media_on_disk":false,"media_start_ready":false})");
  SharedFileInfo video = photo();
  video.facts = every_fact();
  expect_json(video,
              R"({"cid":"c1","filename":"playa.jpg","mime_type":"image/jpeg","size":123456,"added_at":1700000000,)"
              R"("album_ids":["a1"],"is_own":true,"group_id":"g1","media_ts":1690000000,)"
              R"("thumb_cid":"t1","thumb_data_b64":"AAEC","sender_peer_id":"12D3Koo","hls_manifest":"#EXTM3U\n",)"
              R"("hls_init_cid":"i1","hls_segment_cids":["s1","s2"],"media_on_disk":true,"media_start_ready":true})");
}

TEST(VaultRecordsJson, ThumbInfoCarriesTheSameFacts) {
  expect_json(MediaThumbInfo{"c1", {}}, R"({"cid":"c1","media_on_disk":false,"media_start_ready":false})");
  MediaThumbInfo info{"c1", {}};
  // One filled fact brings in its own key alone; the thumb, manifest and init keys stay out.
  info.facts.hls_segment_cids = {"s1"};
  expect_json(info, R"({"cid":"c1","hls_segment_cids":["s1"],"media_on_disk":false,"media_start_ready":false})");
}

TEST(VaultRecordsJson, AlbumsPlainNestedAndLive) {
  AlbumInfo album;
  album.id = "a1";
  album.name = "Verano";
  album.created_at = 1700000000;
  album.file_count = 2;
  // A plain album has no parent, cover or live text keys, yet live_ver and live_ts are written as
  // 0.
  expect_json(album, R"({"id":"a1","name":"Verano","created_at":1700000000,"file_count":2,"live_ver":0,"live_ts":0})");
  album.parent_id = "a0";
  album.cover_cid = "c1";
  album.cover_thumb_cid = "t1";
  album.cover_thumb_b64 = "AAEC";
  album.live_kind = "own";
  album.live_pubkey = "pk";
  album.live_d = "d1";
  album.live_ver = 4;
  album.live_cid = "m4";
  album.live_ts = 1700000100;
  // The optional keys take fixed places among the others: parent_id comes before file_count, and
  // live_cid between live_ver and live_ts.
  expect_json(album,
              R"({"id":"a1","name":"Verano","created_at":1700000000,"parent_id":"a0","file_count":2,"cover_cid":"c1",)"
              R"("cover_thumb_cid":"t1","cover_thumb_b64":"AAEC","live_kind":"own","live_pubkey":"pk","live_d":"d1",)"
              R"("live_ver":4,"live_cid":"m4","live_ts":1700000100})");
}

TEST(VaultRecordsJson, AlbumShares) {
  // The empty inside is written as an empty string, unlike the empty thumb and key of a live album
  // file, which are dropped.
  expect_json(AlbumShare{"g1", "m1", false, true, 1700000000, ""},
              R"({"group_id":"g1","message_id":"m1","is_chat":false,"live":true,"timestamp":1700000000,"inside":""})");
}

TEST(LiveAlbumRecordsJson, VersionsFilesAndSync) {
  const LiveAlbumVersion version{"m4", 4, 1700000100, false};
  expect_json(version, R"({"cid":"m4","ver":4,"ts":1700000100,"closed":false})");
  expect_json(LiveAlbumFile{"c1", "a.jpg", "image/jpeg", 10, "", ""},
              R"({"cid":"c1","filename":"a.jpg","mime_type":"image/jpeg","size":10})");
  expect_json(LiveAlbumFile{"c1", "a.jpg", "image/jpeg", 10, "AAEC", "k1"},
              R"({"cid":"c1","filename":"a.jpg","mime_type":"image/jpeg","size":10,"thumb_b64":"AAEC","key":"k1"})");
  expect_json(LiveAlbumSync{version, true},
              R"({"pointer":{"cid":"m4","ver":4,"ts":1700000100,"closed":false},"retired":true})");
  // Without a version the pointer key stays and holds null.
  expect_json(LiveAlbumSync{std::nullopt, false}, R"({"pointer":null,"retired":false})");
  // An absent fetch answer is null, not an empty object.
  expect_json(std::optional<LiveAlbumVersion>{}, "null");
}

}  // namespace
}  // namespace corvetail::app
