// What a withdrawn message leaves on this node, over a real store and folder: every object it
// alone named goes with its files, side files, previews, rows and key, wherever the media index
// says it lies; an object something else still names stays whole.
#include "core/messaging/withdrawn_media.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "core/messaging/message_withdrawal.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/vault_files.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;
using testing::ok;

// The media folder Viaje_g-viaje used below ends in this id.
constexpr const char* kWithdrawnGroup = "g-viaje";

// A made-up content id of 64 equal characters, so one letter is enough to tell pieces apart in the
// tables below.
std::string id(char tag) { return std::string(64, tag); }

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "bytes";
}

class WithdrawnMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  /// A new data folder and store.
  void fresh() {
    // The database lies inside the old folder, so the store is closed before that folder is
    // replaced and removed.
    store.reset();
    folder = std::make_unique<corvetail::testing::TempFolder>();
    data = folder->path();
    files.clear();
    store = ok(open_store(data / "db"));
  }
  // Remembers the file under its cid, so left_of can count it later. Files made with touch alone
  // are not tracked and have to be checked by path.
  void place(const std::string& cid, const fs::path& file) {
    touch(file);
    files[cid].push_back(file);
  }

  /// A video message named `message_id` with its thumbnail, init piece and two segments.
  ChatMessage video(std::string message_id, char media, char thumb, char init, char first_segment) {
    auto message = testing::text_message(kWithdrawnGroup, std::move(message_id), 1, 10);
    message.media_cid = id(media);
    message.media_type = "video/mp4";
    message.thumb_cid = id(thumb);
    message.hls_init_cid = id(init);
    // The second segment takes the next letter: a first segment 'd' gives 'd' and 'e'. Callers
    // have to keep both clear of the other letters they pass.
    message.hls_segment_cids = {id(first_segment), id(static_cast<char>(first_segment + 1))};
    return message;
  }
  /// The object as this node keeps it: a named file in a group folder for the media, a fragment
  /// for the thumbnail, flat arrivals for the HLS pieces; each with its side file, key and row.
  void keep(const ChatMessage& message) {
    const fs::path root = data / "media";
    const auto& media = message.media_cid;
    place(media, root / "Viaje_g-viaje" / "clip.mp4");
    place(media, root / "Viaje_g-viaje" / (media + ".mime"));
    ok(put_media_path(*store, media, "Viaje_g-viaje/clip.mp4"));
    place(media, data / "thumbs" / media);
    place(media, data / "thumbs_hq" / media);
    // This description ties the init piece and the segments to the media cid. It is a second way
    // of naming them, apart from the message row, and the vault case below relies on it.
    ok(upsert_media_hls(*store, media, "#EXTM3U", message.hls_init_cid, message.hls_segment_cids, 10));
    place(message.thumb_cid, root / "_fragments" / message.thumb_cid);
    place(message.thumb_cid, root / "_fragments" / (message.thumb_cid + ".mime"));
    ok(put_media_path(*store, message.thumb_cid, "_fragments/" + message.thumb_cid));
    for (const auto& piece : pieces(message)) {
      // The media and thumbnail already have their files from above; only the init piece and
      // segments lie flat in the root. The key below is outside this condition because all five
      // pieces have one.
      if (piece != media && piece != message.thumb_cid) {
        place(piece, root / piece);
        place(piece, root / (piece + ".mime"));
      }
      ok(upsert_media_key(*store, piece, "ab", "", 1));
    }
  }
  // The order is part of the contract: media, thumbnail, init piece, then segments. withdraw
  // compares it with what the store lists, and the removal returns the removed pieces in the same
  // order.
  static std::vector<std::string> pieces(const ChatMessage& message) {
    std::vector<std::string> all{message.media_cid, message.thumb_cid, message.hls_init_cid};
    all.insert(all.end(), message.hls_segment_cids.begin(), message.hls_segment_cids.end());
    return all;
  }
  /// Withdraws the message as both deletions do: its pieces read, its row gone, then its media.
  std::vector<std::string> withdraw(const ChatMessage& message) {
    // The list has to be read first, since the row that names the pieces is gone after the next
    // step. The removal has to come last: while the row exists, the message itself would still
    // name every piece and nothing would go.
    const auto named = ok(list_message_media_pieces(*store, kWithdrawnGroup, message.id));
    EXPECT_EQ(named, pieces(message)) << "every piece the message names, in order";
    ok(mark_message_absent(*store, kWithdrawnGroup, message.id, 20));
    return remove_unreferenced_media(*store, data, named);
  }
  /// Every file, row and key of the object that remains.
  std::vector<std::string> left_of(const std::string& cid) {
    // An empty result means the object is fully gone; otherwise each surviving file adds one entry
    // and each surviving row or key one more.
    std::vector<std::string> left;
    for (const auto& file : files[cid]) {
      if (fs::exists(file)) left.push_back(file.string());
    }
    if (ok(get_media_path(*store, cid))) left.push_back("media_index");
    if (ok(get_media_key(*store, cid))) left.push_back("media_keys");
    if (ok(get_hls_batch(*store, {cid})).size() > 0) left.push_back("media_hls");
    return left;
  }

  // Members are destroyed in reverse order, so the store, declared last, closes before the folder
  // that holds its database is removed.
  std::unique_ptr<corvetail::testing::TempFolder> folder;
  fs::path data;
  std::map<std::string, std::vector<fs::path>> files;
  SqliteStorePtr store;
};

TEST_F(WithdrawnMediaTest, EveryPieceOnlyTheMessageNamedGoesWhole) {
  const auto clip = video("m1", 'a', 'b', 'c', 'd');
  ok(insert_message(*store, clip));
  keep(clip);
  place("other", data / "media" / "Viaje_g-viaje" / "otra.jpg");

  EXPECT_EQ(withdraw(clip), pieces(clip));
  for (const auto& piece : pieces(clip)) EXPECT_EQ(left_of(piece), std::vector<std::string>{}) << piece;
  // The one entry is the file itself: this name never got a key or a row, and sharing a folder
  // with the removed clip must not take it along.
  EXPECT_EQ(left_of("other").size(), 1u) << "another file of the group stays";
}

TEST_F(WithdrawnMediaTest, WhatSomethingElseStillNamesStaysWhole) {
  struct Case {
    const char* name;
    // Runs after the clip is stored and before it is withdrawn, adding the second reference that
    // should hold some pieces back.
    std::function<void(SqliteStore&, const ChatMessage&)> also_naming;
    std::vector<std::string> stay;  // of the withdrawn message's pieces
  };
  const auto clip = video("m1", 'a', 'b', 'c', 'd');
  // In the vault case only the media cid is shared, yet 'c', 'd' and 'e' stay because the kept HLS
  // description names them. The thumbnail 'b' is not part of that description and goes.
  const std::vector<Case> cases = {
      {"a reshare names the whole video",
       [](SqliteStore& s, const ChatMessage& m) {
         auto reshare = m;
         reshare.id = "m2";
         ok(insert_message(s, reshare));
       },
       pieces(clip)},
      {"another video's init piece has the same bytes",
       [](SqliteStore& s, const ChatMessage& m) {
         auto other = testing::text_message(kWithdrawnGroup, "m3", 1, 11);
         other.media_cid = id('x');
         other.hls_init_cid = m.hls_init_cid;
         ok(insert_message(s, other));
       },
       {id('c')}},
      {"another message lists a segment among its own",
       [](SqliteStore& s, const ChatMessage& m) {
         auto other = testing::text_message(kWithdrawnGroup, "m3", 1, 11);
         other.media_cid = id('x');
         // The shared segment 'e' sits between two others, so it is found only if the whole list
         // is searched, not just its first or last entry.
         other.hls_segment_cids = {id('y'), m.hls_segment_cids[1], id('z')};
         ok(insert_message(s, other));
       },
       {id('e')}},
      {"the vault holds the video, whose HLS description names its pieces",
       [](SqliteStore& s, const ChatMessage& m) { ok(add_own_shared_file(s, m.media_cid, "clip.mp4", "video/mp4", 5)); },
       {id('a'), id('c'), id('d'), id('e')}},
      {"a vault file has the same thumbnail",
       [](SqliteStore& s, const ChatMessage& m) {
         ok(add_own_shared_file(s, id('f'), "foto.jpg", "image/jpeg", 5));
         auto writer = s.lock_writer();
         // The vault entry is added without a thumbnail, so the column is set directly to make
         // both files share 'b'.
         ok(execute_sql(*writer, "UPDATE shared_files SET thumb_cid = ?1 WHERE cid = ?2", m.thumb_cid, id('f')));
       },
       {id('b')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own store and folder, because the previous one left references and
    // removed files behind.
    fresh();
    ok(insert_message(*store, clip));
    keep(clip);
    c.also_naming(*store, clip);
    const auto removed = withdraw(clip);
    for (const auto& piece : pieces(clip)) {
      const bool stays = std::find(c.stay.begin(), c.stay.end(), piece) != c.stay.end();
      // A piece is reported as removed exactly when it does not stay, so the returned list can be
      // relied on as well as the disk.
      EXPECT_EQ(std::find(removed.begin(), removed.end(), piece) == removed.end(), stays) << piece;
      // Files, key, index row (media and thumbnail), HLS description (media).
      const bool media = piece == clip.media_cid;
      // The bools add 0 or 1. The media has 4 files, a key, an index row and an HLS description:
      // 7. The thumbnail has 2 files, a key and an index row: 4. An init piece or segment has 2
      // files and a key: 3.
      const std::size_t whole = files[piece].size() + 1 + (media || piece == clip.thumb_cid) + media;
      EXPECT_EQ(left_of(piece).size(), stays ? whole : 0u) << piece;
    }
  }
}

TEST_F(WithdrawnMediaTest, BothMediaRootsAreClearedAndNoPathLeadsOutside) {
  // The chosen root lies outside data/media, so clearing only the default root would leave its
  // copy behind.
  const fs::path custom = data / "elegida";
  ok(set_config(*store, "media:custom_path", custom.string()));
  const std::string photo = id('a');
  // The index holds one path relative to a root, so the same entry leads to a copy under each of
  // the two.
  ok(put_media_path(*store, photo, "Viaje_g-viaje/foto.jpg"));
  // A move between the roots that stopped half-way left a copy in each.
  for (const fs::path& root : {custom, data / "media"}) {
    touch(root / "Viaje_g-viaje" / "foto.jpg");
    touch(root / "Viaje_g-viaje" / (photo + ".mime"));
  }
  // From either root this path resolves to data/fuera/foto.jpg, the very file created next, so
  // following it would delete that file and fail the test.
  ok(put_media_path(*store, id('b'), "../fuera/foto.jpg"));
  touch(data / "fuera" / "foto.jpg");

  // No message is stored, so nothing holds the objects back. "../fuera" and "CON", a reserved
  // device name on Windows, are not content ids and are missing from the answer, while 'b' is
  // reported although its file was left alone.
  EXPECT_EQ(remove_unreferenced_media(*store, data, {photo, id('b'), "../fuera", "CON"}),
            (std::vector<std::string>{photo, id('b')}));
  EXPECT_FALSE(fs::exists(custom / "Viaje_g-viaje" / "foto.jpg"));
  EXPECT_FALSE(fs::exists(data / "media" / "Viaje_g-viaje" / "foto.jpg"));
  EXPECT_FALSE(fs::exists(data / "media" / "Viaje_g-viaje" / (photo + ".mime")));
  EXPECT_TRUE(fs::exists(data / "fuera" / "foto.jpg")) << "a recorded path that climbs out names no file";
  EXPECT_FALSE(ok(get_media_path(*store, id('b')))) << "its row goes all the same";
}

}  // namespace
}  // namespace corvetail::core
