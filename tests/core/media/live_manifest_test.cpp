// Sealed live manifests against Node.js's ChaCha20-Poly1305 (tests/data/live_album), the keys'
// rules, the opening date of unsealed ones, and the strict reading of opened manifests.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/media/album_manifest_read.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// Opens seals made elsewhere, seals the same plain texts here and opens those again, then moves on
// to key texts, unsealed input and the parser for opened manifests. The time passed to
// open_live_manifest decides only whether unsealed text is let through, so the tests pass 0, the
// end date or the moment before it. Opening returns the text or nothing, and an empty text is a
// valid result distinct from nothing.
std::string bytes_of(const std::string& hex) {
  auto bytes = hex_decode(hex);
  return std::string(as_text(*bytes));
}

nlohmann::json vectors() {
  std::ifstream in(support::test_data_dir() + "/live_album/live_vectors.json");
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_TRUE(in) << "tests/data/live_album/live_vectors.json is missing";
  return nlohmann::json::parse(in);
}

// The last time at which unsealed text is still accepted; the end date itself is already too late.
constexpr std::int64_t kBefore = kUnsealedManifestsEnd - 1;

TEST(LiveManifestTest, ReferenceSealsOpenAndOursHaveTheirLayout) {
  const auto all = vectors();  // held here: a loop over a member of a temporary outlives it
  for (const auto& c : all["sealed"]) {
    const auto plain = c["plain"].get<std::string>();
    const auto sealed = bytes_of(c["sealed"].get<std::string>());
    EXPECT_EQ(open_live_manifest(sealed, c["key"].get<std::string>(), kUnsealedManifestsEnd), plain);
    auto ours = seal_live_manifest(plain, c["key"].get<std::string>());
    ASSERT_TRUE(ours);
    // The marker text, the nonce, the ciphertext, as long as the plain text, and the
    // authentication tag.
    EXPECT_EQ(ours->size(), 11 + 12 + plain.size() + 16);
    EXPECT_TRUE(ours->starts_with("CRVT3-LIVE1"));
    EXPECT_EQ(open_live_manifest(*ours, c["key"].get<std::string>(), 0), plain);
    EXPECT_NE(*seal_live_manifest(plain, c["key"].get<std::string>()), *ours) << "a fresh nonce each time";
    // Any changed byte, or another key, opens nothing.
    std::string damaged = sealed;
    // One flipped bit in the last byte is enough to make authentication fail.
    damaged.back() ^= 1;
    EXPECT_EQ(open_live_manifest(damaged, c["key"].get<std::string>(), 0), std::nullopt);
    EXPECT_EQ(open_live_manifest(sealed, std::string(64, 'a'), 0), std::nullopt);
    // At time 0 unsealed text would pass, yet a sealed manifest without a key gives nothing and is
    // not handed back as if it were plain.
    EXPECT_EQ(open_live_manifest(sealed, std::nullopt, 0), std::nullopt);
  }
}

TEST(LiveManifestTest, KeyTexts) {
  const std::string key(64, 'A');
  struct Case {
    std::string key;
    std::optional<std::string> error;
  };
  // 62 and 66 digits decode to 31 and 33 bytes and get the length message. An odd count or a digit
  // outside hex cannot be decoded at all and gets the other one.
  const Case cases[] = {
      {key, std::nullopt},
      {" \n" + key + "\t ", std::nullopt},
      {std::string(62, 'a'), "clave de manifiesto no es de 32 bytes"},
      {std::string(66, 'a'), "clave de manifiesto no es de 32 bytes"},
      {std::string(63, 'a'), "clave malformada"},
      {std::string(64, 'g'), "clave malformada"},
  };
  for (const auto& c : cases) {
    auto sealed = seal_live_manifest("{}", c.key);
    if (c.error) {
      EXPECT_EQ(sealed.error(), *c.error) << c.key;
      continue;
    }
    ASSERT_TRUE(sealed) << c.key;
    // Sealed with capital A and opened with small a: the key is the decoded bytes and not its
    // spelling.
    EXPECT_EQ(open_live_manifest(*sealed, std::string(64, 'a'), 0), "{}") << "the trimmed key, either case";
  }
  const auto fresh = random_hex_32();
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(random_hex_32(), fresh);
  EXPECT_EQ(live_manifest_key_setting("pk", "d"), "live-manifest-key:pk:d");
}

TEST(LiveManifestTest, UnsealedOnlyBeforeTheEndDateAndShortInputs) {
  EXPECT_EQ(open_live_manifest("{\"v\":1}", std::nullopt, kBefore), "{\"v\":1}");
  EXPECT_EQ(open_live_manifest("{\"v\":1}", std::nullopt, kUnsealedManifestsEnd), std::nullopt);
  // Only the beginning of the marker, so it counts as unsealed text.
  EXPECT_EQ(open_live_manifest("CRVT3", std::nullopt, kBefore), "CRVT3");
  const std::string key(64, 'b');
  // The marker and a nonce make 23 bytes, short of the 39 that even an empty manifest takes. With
  // the full marker present it is refused, although time 0 would admit unsealed text.
  EXPECT_EQ(open_live_manifest(std::string("CRVT3-LIVE1") + std::string(12, 'n'), key, 0), std::nullopt);
  EXPECT_EQ(open_live_manifest(*seal_live_manifest("", key), key, kUnsealedManifestsEnd), "");
}

TEST(LiveManifestTest, OpenedManifestsReadStrictly) {
  struct Case {
    const char* text;
    bool read;
  };
  // A name and a whole-number v are required, and v must fit 64 bits signed: 9223372036854775808
  // is 2^63, one too many. 1.0 is refused for being written as a fraction. An fmt of 3 is refused,
  // while 2.5 is tolerated.
  const Case cases[] = {
      {R"({"name":"A","v":1})", true},
      {R"({"name":"A","v":-5})", true},
      {R"({"name":"A"})", false},
      {R"({"name":"A","v":1.0})", false},
      {R"({"name":"A","v":9223372036854775808})", false},
      {R"({"v":1})", false},
      {R"({"fmt":3,"name":"A","v":1})", false},
      {R"({"fmt":2.5,"name":"A","v":1})", true},
      {"", false},
      {"[1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_album_json(c.text).has_value(), c.read) << c.text;

  // Bad parts are dropped one by one without refusing the manifest. con and Lpt1 are device names
  // on Windows, a.b has a dot and 7 is no text, which leaves one file. In the tree the non-text
  // and misshapen ids go, as do the folder without an id and the bare 5; a folder whose name is
  // not text becomes Carpeta.
  const auto parsed = parse_album_json(
      R"({"files":[{"cid":"a-B_9","filename":"x.jpg","key":"k","mime":"image/jpeg","size":-3,"thumb":"dA=="},)"
      R"({"cid":"con"},{"cid":"a.b"},{"cid":"Lpt1"},{"cid":7}],"fmt":2,"name":"Viaje","ts":9,)"
      R"("tree":{"files":["a-B_9",1,"x y"],"folders":[{"id":"f","name":3,"files":["a-B_9"],)"
      R"("folders":[{"name":"sin id"},{"id":"g","name":"G"}]},5]},"v":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "Viaje");
  EXPECT_EQ(parsed->v, 2);
  EXPECT_EQ(parsed->ts, 9);
  ASSERT_EQ(parsed->files.size(), 1u);
  EXPECT_EQ(parsed->files[0], (AlbumManifestFile{"a-B_9", "x.jpg", "image/jpeg", -3, "dA==", "k"}));
  const ManifestTree tree{{"a-B_9"}, {{"f", "Carpeta", {"a-B_9"}, {{"g", "G", {}, {}}}}}};
  EXPECT_EQ(parsed->tree, tree);
  // "fmt" 1 (or a fraction, read as 1) leaves the tree out.
  EXPECT_EQ(parse_album_json(R"({"fmt":2.5,"name":"A","tree":{"files":["a"]},"v":1})")->tree, std::nullopt);
  // With fmt 2 an empty tree object gives a tree that is present but empty, unlike the missing one
  // above.
  EXPECT_TRUE(parse_album_json(R"({"fmt":2,"name":"A","tree":{},"v":1})")->tree->folders.empty());
  // An id of 129 characters is too long: its file is dropped and the rest of the manifest is still
  // read.
  EXPECT_EQ(parse_album_json(std::string(R"({"files":[{"cid":")") + std::string(129, 'a') + R"("}],"name":"A","v":1})")
                ->files.size(),
            0u);
}

}  // namespace
}  // namespace corvetail::core
