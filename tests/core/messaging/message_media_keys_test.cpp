// Which keys a stored message leaves in the media key table.
#include "core/messaging/message_media_keys.hpp"

#include <gtest/gtest.h>

#include "core/store/media_keys.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::StoreTest;

class MessageMediaKeys : public StoreTest {
 protected:
  // A failing store fails the test here, while a missing key is a plain empty result. So
  // EXPECT_FALSE(key(...)) in a test means that the key is absent.
  std::optional<MediaKeyRow> key(const std::string& cid) {
    auto row = get_media_key(store(), cid);
    EXPECT_TRUE(row) << row.error().message;
    return row ? *row : std::nullopt;
  }
  std::int64_t keys() { return count_rows("media_keys"); }
};

// A message with every kind of piece. It lists four segments and three segment keys on purpose:
// the keys pair up by position, so s3 is left without one.
ChatMessage encrypted(std::uint32_t scheme) {
  ChatMessage m;
  m.media_enc = scheme;
  m.media_cid = "media";
  m.media_key = "k-media";
  m.thumb_cid = "thumb";
  m.thumb_key = "k-thumb";
  m.hls_init_cid = "init";
  m.hls_init_key = "k-init";
  m.hls_segment_cids = {"s0", "s1", "s2", "s3"};
  m.hls_segment_keys = {"k0", "k1", "k2"};
  return m;
}

TEST_F(MessageMediaKeys, AnEncryptedMessageKeepsEveryPairWithItsScheme) {
  save_message_media_keys(store(), encrypted(2));
  // One for the media, one for the thumbnail, one for the init piece and three for s0 to s2 make
  // six.
  EXPECT_EQ(keys(), 6) << "media, thumbnail, init and the three segments that have a key";
  // The middle field is the digest. A key learnt from a message comes without one, so it is stored
  // empty; the last field is the message's scheme.
  EXPECT_EQ(key("media"), (MediaKeyRow{"k-media", "", 2}));
  EXPECT_EQ(key("s2"), (MediaKeyRow{"k2", "", 2}));
  EXPECT_FALSE(key("s3"));
}

TEST_F(MessageMediaKeys, OwnPiecesNeedTheSchemeAndTheMediaKey) {
  struct Case {
    const char* what;
    std::function<void(ChatMessage&)> change;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"no scheme", [](ChatMessage& m) { m.media_enc = 0; }, 0},
      {"no media key: not even the thumbnail", [](ChatMessage& m) { m.media_key.clear(); }, 0},
      {"a thumbnail without its key",
       [](ChatMessage& m) {
         // With the init piece and the segments gone too, the media pair is the only complete one
         // left, hence a count of 1.
         m.thumb_key.clear();
         m.hls_init_cid.clear();
         m.hls_segment_cids.clear();
       },
       1},
      {"no media at all", [](ChatMessage& m) { m = ChatMessage{}; }, 0},
  };
  for (const Case& c : cases) {
    // The cases reuse the same cids, so rows left by one would be counted in the next.
    exec("DELETE FROM media_keys");
    ChatMessage m = encrypted(1);
    c.change(m);
    save_message_media_keys(store(), m);
    EXPECT_EQ(keys(), c.stored) << c.what;
  }
}

TEST_F(MessageMediaKeys, AlbumCardsKeepTheirFilesKeysWithScheme1) {
  ChatMessage card;
  card.media_type = std::string(kAlbumCardMediaType);
  // Of these six entries just a and c have both a usable cid and a key. b has no key, then come an
  // empty cid, a cid that is a number and an entry that is no object; each is skipped without
  // spoiling the rest.
  card.text = R"({"title":"x","files":[{"cid":"a","key":"ka","w":3},{"cid":"b"},{"cid":"c","key":"kc"},
                  {"cid":"","key":"kd"},{"cid":5,"key":"ke"},"text"]})";
  save_message_media_keys(store(), card);
  EXPECT_EQ(keys(), 2);
  // The card sets no media_enc of its own, so the 1 comes from the way album cards are handled and
  // not from the message.
  EXPECT_EQ(key("a"), (MediaKeyRow{"ka", "", 1}));
  EXPECT_EQ(key("c"), (MediaKeyRow{"kc", "", 1}));

  struct Case {
    const char* what;
    std::string media_type;
    std::string text;
  };
  // None of these may store anything or throw. They share the cid z and the table is not emptied
  // between them, so a row stored by one case would show in the later ones too.
  const Case ignored[] = {
      {"the type differs in letter case", "application/x-Corvetail-album", R"({"files":[{"cid":"z","key":"kz"}]})"},
      {"not JSON", std::string(kAlbumCardMediaType), R"({"files":[{"cid":"z","key":)"},
      {"files is not an array", std::string(kAlbumCardMediaType), R"({"files":{"cid":"z","key":"kz"}})"},
      {"no files", std::string(kAlbumCardMediaType), R"([{"cid":"z","key":"kz"}])"},
  };
  for (const Case& c : ignored) {
    card.media_type = c.media_type;
    card.text = c.text;
    save_message_media_keys(store(), card);
    EXPECT_FALSE(key("z")) << c.what;
  }
}

// The stored row has a digest and the message's has none. The row stays whole, with its key,
// digest and scheme 1, instead of being overwritten or mixed with the message's scheme 2.
TEST_F(MessageMediaKeys, TheSealersKeySurvivesAKeyLearntFromAMessage) {
  ASSERT_TRUE(upsert_media_key(store(), "media", "old", "digest", 1));
  save_message_media_keys(store(), encrypted(2));
  EXPECT_EQ(key("media"), (MediaKeyRow{"old", "digest", 1}));
}

}  // namespace
}  // namespace corvetail::core
