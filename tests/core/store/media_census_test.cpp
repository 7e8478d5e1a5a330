// The media reference census and the per-group media lookups over a real store.
#include "core/store/media_census.hpp"

#include <algorithm>

#include "core/store/group_media.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/unread_media.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer;
using testing::text_message;

// Tests pair the two helpers: media() fills in a message that nothing has stored yet, so a test
// can still add a thumbnail or stream parts, and put() then writes it.
class MediaCensusTest : public testing::StoreTest {
 protected:
  ChatMessage media(std::string group, std::string id, std::uint8_t sender, std::int64_t at, std::string cid,
                    std::string type = "image/jpeg", std::int64_t size = 10) {
    // The filename comes from the id, so message "b" announces "f-b" and a result that carries a
    // filename tells which message answered.
    auto m = text_message(std::move(group), std::move(id), sender, at);
    m.media_cid = std::move(cid);
    m.media_type = std::move(type);
    m.media_size = size;
    m.media_filename = "f-" + m.id;
    return m;
  }
  // ASSERT_TRUE leaves only this helper when the insert fails; the calling test is marked failed
  // but goes on with the message missing.
  void put(const ChatMessage& m) { ASSERT_TRUE(insert_message(store(), m)); }
};

// One message can yield several entries: its file, its thumbnail, its init part and each segment,
// all under that message's sender.
TEST_F(MediaCensusTest, StoredMessageCidsExpandEachRow) {
  auto thumb_only = text_message("g", "t", 1, 1);
  thumb_only.thumb_cid = "th";
  put(thumb_only);
  // An empty media type is not passed on as empty: the census reports this file as
  // application/octet-stream.
  auto untyped = media("g", "u", 2, 2, "file", "");
  put(untyped);
  auto video = media("g", "v", 3, 3, "vid", "video/mp4");
  video.hls_manifest = "m";
  video.hls_init_cid = "init";
  // The padded ids come back trimmed as "s1" and "s2", and the empty one yields no entry. Stream
  // parts take the video's type.
  video.hls_segment_cids = {" s1", "", "s2 "};
  put(video);
  auto entries = ok(list_stored_message_cids(store()));
  // The expected list is in order of content id, which is unique in this data, so the sort leaves
  // one possible order.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.cid < b.cid; });
  EXPECT_EQ(entries, (std::vector<MessageCidEntry>{{"file", "application/octet-stream", peer(2)},
                                                   {"init", "video/mp4", peer(3)},
                                                   {"s1", "video/mp4", peer(3)},
                                                   {"s2", "video/mp4", peer(3)},
                                                   {"th", "image/jpeg", peer(1)},
                                                   {"vid", "video/mp4", peer(3)}}));
  // The message that has a thumbnail and no media id adds nothing here: "th" is absent although
  // the census above lists it.
  EXPECT_EQ(ok(list_media_and_thumb_cids(store())), (std::set<std::string>{"file", "vid"}));
  // No sort precedes this comparison, so the order is part of the expectation: the init part
  // first, then the segments as the message lists them.
  EXPECT_EQ(ok(list_hls_cids(store())), (std::vector<std::string>{"init", "s1", "s2"}));
}

// Peer 1 announces "c" twice, with 10 and then 12 bytes. One entry comes back, and its type,
// filename and group all belong to the 12-byte message "b" instead of being mixed from both.
TEST_F(MediaCensusTest, OriginMediaTakesTheLargestAnnouncement) {
  put(media("g1", "a", 1, 1, "c", "image/jpeg", 10));
  put(media("g2", "b", 1, 2, "c", "image/png", 12));
  put(media("g2", "x", 2, 3, "other"));
  EXPECT_EQ(ok(list_origin_media(store(), peer(1))), (std::vector<OriginMedia>{{"c", "image/png", 12}}));
  EXPECT_EQ(ok(list_origin_media_full(store(), peer(1))),
            (std::vector<OriginMediaFull>{{"c", "image/png", 12, "f-b", "g2"}}));
  // "x" was peer 2's only post, so with a text in its sender column no row is left for that peer,
  // and the answer is an empty list, not an error.
  exec("UPDATE messages SET sender_peer_id = 'text' WHERE id = 'x'");
  EXPECT_TRUE(ok(list_origin_media(store(), peer(2))).empty());
}

// Peer 3 leads with time 50. Peers 1 and 2 tie at 100, and peer 1 comes first although peer 2's
// message was inserted earlier and has the smaller group and id, so none of those breaks the tie.
TEST_F(MediaCensusTest, SendersAndGroupsComeInOrderOfFirstPost) {
  put(media("g", "a", 2, 100, "c"));
  put(media("h", "b", 1, 100, "c"));
  put(media("h", "c", 3, 50, "c"));
  EXPECT_EQ(ok(list_media_senders(store(), "c", 10)), (std::vector<Bytes>{peer(3), peer(1), peer(2)}));
  EXPECT_EQ(ok(list_media_senders(store(), "c", 2)).size(), 2u);
  // A limit of zero and an empty content id both give an empty list as a successful answer.
  EXPECT_TRUE(ok(list_media_senders(store(), "c", 0)).empty());
  EXPECT_TRUE(ok(list_media_senders(store(), "", 5)).empty());
  EXPECT_EQ(ok(find_messages_by_sender_media(store(), peer(1), "c")),
            (std::vector<std::pair<std::string, std::string>>{{"h", "b"}}));
}

// Peer 1 stands for the local user. "c" counts once, at the larger of its two announced sizes, so
// the sum is 12 and not 22; "mine" is left out as the user's own, and "zero" adds nothing.
TEST_F(MediaCensusTest, ForeignSizeCountsStoredFilesOfOthersOnce) {
  EXPECT_EQ(sum_foreign_media_size(store(), peer(1)), 0);
  put(media("g", "a", 2, 1, "c", "image/jpeg", 10));
  put(media("g", "b", 3, 2, "c", "image/jpeg", 12));
  put(media("g", "own", 1, 3, "mine", "image/jpeg", 100));
  put(media("g", "z", 2, 4, "zero", "image/jpeg", 0));
  put(media("g", "n", 2, 5, "notstored", "image/jpeg", 50));
  // A row in media_index is what makes a file count as stored. "notstored" gets none, so its 50
  // bytes stay out of the sum.
  exec("INSERT INTO media_index (cid, relative_path) VALUES ('c', 'a'), ('mine', 'b'), ('zero', 'c')");
  EXPECT_EQ(sum_foreign_media_size(store(), peer(1)), 12);
}

// Of four thumbnails two qualify. "t-unkeyed" has no row in media_keys, and "t-foreign" has a key
// but belongs to a shared file that is not the user's own.
TEST_F(MediaCensusTest, SenderThumbnailsNeedAKey) {
  auto m = media("g", "a", 1, 1, "c");
  m.thumb_cid = "t-keyed";
  put(m);
  auto n = media("g", "b", 1, 2, "d");
  n.thumb_cid = "t-unkeyed";
  put(n);
  exec("INSERT INTO shared_files (cid, filename, thumb_cid, is_own_media) VALUES ('f', 'a', 't-vault', 1), "
       "('g', 'b', 't-foreign', 0)");
  exec("INSERT INTO media_keys (cid, key_hex) VALUES ('t-keyed', 'k'), ('t-vault', 'k'), ('t-foreign', 'k')");
  auto thumbs = ok(list_sender_thumb_cids(store(), peer(1)));
  std::sort(thumbs.begin(), thumbs.end());
  EXPECT_EQ(thumbs, (std::vector<std::pair<std::string, std::string>>{{"t-keyed", "image/jpeg"},
                                                                     {"t-vault", "image/jpeg"}}));
}

// Group "g" is named in both tables and the directory's name wins; "h" has only its row in groups,
// so that name is used.
TEST_F(MediaCensusTest, GroupLookupsOfAMediaObject) {
  put(media("g", "b", 2, 100, "c"));
  put(media("g", "a", 2, 100, "c"));
  put(media("h", "x", 2, 50, "c"));
  exec("INSERT INTO groups (id, name) VALUES ('g', 'propio'), ('h', 'propio-h')");
  exec("INSERT INTO directory (id, name) VALUES ('g', 'del directorio')");
  auto names = ok(list_media_group_names(store(), "c"));
  std::sort(names.begin(), names.end(), [](auto& l, auto& r) { return l.group_id < r.group_id; });
  EXPECT_EQ(names, (std::vector<MediaGroup>{{"g", "del directorio"}, {"h", "propio-h"}}));
  // "a" and "b" share group and time, and "b" was inserted first, so the smaller id decides.
  EXPECT_EQ(ok(get_first_message_with_media(store(), "g", "c")), "a");
  EXPECT_EQ(ok(get_first_message_with_media(store(), "g", "")), std::nullopt);
  auto found = ok(find_message_by_media(store(), "c"));
  ASSERT_TRUE(found);
  // Three messages carry "c"; the check leaves open which of them answers.
  EXPECT_EQ(found->media_cid, "c");
  EXPECT_EQ(ok(find_message_by_media(store(), "none")), std::nullopt);
}

// With the bound at 100 only "after" at 101 counts: "at" lies on the bound, and "own" was sent by
// the reader. Lowering the bound to 0 lets "at" in, and "own" still stays out.
TEST_F(MediaCensusTest, UnreadMediaCountsOthersStrictlyAfter) {
  put(media("g", "own", 1, 200, "c"));
  put(media("g", "at", 2, 100, "d"));
  put(media("g", "after", 2, 101, "e"));
  EXPECT_EQ(ok(count_unread_media(store(), "g", 100, peer(1))), 1u);
  EXPECT_EQ(ok(count_unread_media(store(), "g", 0, peer(1))), 2u);
}

}  // namespace
}  // namespace corvetail::core
