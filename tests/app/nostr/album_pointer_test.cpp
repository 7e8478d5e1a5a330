// Live-album pointers: the content's exact bytes, and which fetched pointer counts.
#include "app/nostr/album_pointer.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::nostr {
namespace {

// Gives the same key pair for the same number on each run, so tests can tell authors apart by a
// small number.
NostrKeys keys_of(std::uint8_t last) {
  SecretKey secret{};
  secret[31] = last;
  return *NostrKeys::from_secret(secret);
}

// The album's name travels in the "d" tag. The time given here is the event's own, apart from the
// "ts" inside the content, and the kind can be changed to build an event that must be ignored.
NostrEvent pointer_event(const NostrKeys& keys, std::string album, std::string content, std::int64_t at,
                         std::uint32_t kind = kAlbumPointerKind) {
  return sign_event(UnsignedEvent{kind, {{"d", std::move(album)}}, std::move(content)}, keys, at);
}

TEST(AlbumPointerTest, ContentIsCompactWithSortedKeys) {
  // The bytes are compared as text, so key order and spacing matter. "closed" is written only when
  // true; an open album leaves it out.
  EXPECT_EQ(album_pointer_content({"bafy1", 3, 1700000000, false}), R"({"cid":"bafy1","ts":1700000000,"v":3})");
  EXPECT_EQ(album_pointer_content({"bafy1", 4, 1700000001, true}),
            R"({"cid":"bafy1","closed":true,"ts":1700000001,"v":4})");
}

TEST(AlbumPointerTest, ContentsThatCountAndThatDoNot) {
  struct Case {
    const char* content;
    std::optional<AlbumPointer> read;
  };
  // Only a literal true closes an album, and only then may "cid" be absent. So "closed":1 without
  // a cid is refused, while "closed":"yes" with one reads as open. The version must be a JSON
  // integer that fits 64 signed bits: 3.0 and 9223372036854775808, one above the maximum, both
  // fail.
  const Case cases[] = {
      {R"({"cid":"c","ts":5,"v":2})", AlbumPointer{"c", 2, 5, false}},
      {R"({"closed":true,"ts":5,"v":2})", AlbumPointer{"", 2, 5, true}},
      {R"({"closed":1,"ts":5,"v":2})", std::nullopt},
      {R"({"cid":"c","closed":"yes","ts":5,"v":2})", AlbumPointer{"c", 2, 5, false}},
      {R"({"cid":"c","ts":5,"v":3.0})", std::nullopt},
      {R"({"cid":"c","ts":5,"v":9223372036854775808})", std::nullopt},
      {R"({"cid":7,"ts":5,"v":2})", std::nullopt},
      {R"({"cid":"c","ts":5})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_album_pointer(c.content), c.read) << c.content;
}

TEST(AlbumPointerTest, NewestValidPointerOfTheAuthorWins) {
  const auto author = keys_of(1);
  const auto stranger = keys_of(2);
  const std::vector<NostrEvent> events = {
      pointer_event(author, "album", R"({"cid":"v1","ts":1,"v":1})", 100),
      pointer_event(author, "album", R"({"cid":"v2","ts":2,"v":2})", 200),
      // Later, but by another key: a stranger cannot move the album.
      pointer_event(stranger, "album", R"({"cid":"evil","ts":3,"v":99})", 300),
      pointer_event(author, "other", R"({"cid":"x","ts":3,"v":5})", 400),
      pointer_event(author, "album", R"({"cid":"bad","ts":3,"v":3.0})", 500),
      pointer_event(author, "album", R"({"cid":"k","ts":3,"v":3})", 600, 1),
  };
  // Everything after the event at 200 drops out: the one at 300 by its author, 400 by its album,
  // 500 by its unreadable version and 600 by its kind. An invalid newer event does not hide the
  // valid older one.
  EXPECT_EQ(newest_album_pointer(events, author.public_key_hex(), "album"), (AlbumPointer{"v2", 2, 2, false}));
  // A later event wins even with a smaller version; at equal times the later one examined.
  const std::vector<NostrEvent> reordered = {
      pointer_event(author, "album", R"({"cid":"a","ts":1,"v":7})", 100),
      pointer_event(author, "album", R"({"cid":"b","ts":1,"v":1})", 150),
      pointer_event(author, "album", R"({"cid":"c","ts":1,"v":2})", 150),
  };
  // The event time decides, so version 7 at 100 loses to both events at 150. Of those, "c" wins by
  // standing later in the list, not by its higher version.
  EXPECT_EQ(newest_album_pointer(reordered, author.public_key_hex(), "album")->cid, "c");
  EXPECT_EQ(newest_album_pointer(events, stranger.public_key_hex(), "nothing"), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app::nostr
