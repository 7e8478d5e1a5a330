/*
 * Builds small legacy stores byte by byte and checks what opening an SQLite store in the same
 * folder makes of them. Helpers encode records and frame them as the legacy file; the fixture
 * writes that file with its `conf` marker, opens the store, and reads back table rows and folder
 * listings. The legacy files have to be in place before the first opening that is to import them,
 * since a store that has imported once does not do so again. Failures inside a tree come from a
 * fake reader handed straight to import_legacy_store, and malformed bytes go straight to the
 * parser.
 */
#include "core/store/sqlite/legacy_import.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/records/chat_message.hpp"
#include "core/records/group.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using corvetail::testing::TempFolder;

// Big-endian, four bytes: 1000 is 0x3E8 and is written as 00 00 03 E8. Higher bits of a larger
// value are dropped.
void put_u32(Bytes& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length goes before the bytes, so "msgs" becomes 00 00 00 04 and four letters. An empty chunk
// is four zero bytes, which is how the tree without a name is written.
void put_chunk(Bytes& out, ByteView chunk) {
  put_u32(out, chunk.size());
  append(out, chunk);
}

// Layout: the magic, then for each tree its name, its number of entries, and a key and a value per
// entry. There is no tree count and no end mark, so trees run until the bytes end, and the magic
// alone is a store without trees.
Bytes legacy_file(const std::vector<LegacyTreeData>& trees) {
  Bytes out = to_bytes("CLKV1");
  for (const auto& tree : trees) {
    put_chunk(out, tree.name);
    put_u32(out, tree.entries.size());
    for (const auto& entry : tree.entries) {
      put_chunk(out, entry.key);
      put_chunk(out, entry.value);
    }
  }
  return out;
}

// Replaces what the path held, and the stream is closed on return, so a store opened next sees the
// complete file.
void write_bytes(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

LegacyEntry entry(std::string_view key, ByteView value) { return {to_bytes(key), Bytes(value.begin(), value.end())}; }

Group group(std::string id) {
  Group g;
  g.id = std::move(id);
  // Reads g.id, because `id` has been moved from by now.
  g.name = "Grupo " + g.id;
  g.creator_peer_id = Bytes{1, 2, 3};
  g.created_at = 1700000000;
  g.topic_ids = {"t1", "t2"};
  g.tags = {"x"};
  g.member_count = 4;
  return g;
}

ChatMessage message(std::string group_id, std::string id, std::int64_t timestamp) {
  ChatMessage m;
  m.id = std::move(id);
  m.group_id = std::move(group_id);
  m.sender_peer_id = Bytes{7, 7};
  m.sender_name = "ana";
  m.timestamp = timestamp;
  m.text = "hola";
  m.media_width = 640;
  // Filled in on purpose: the empty last column of the imported rows shows that this field does
  // not arrive.
  m.hls_manifest = "not copied";
  return m;
}

class LegacyImport : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, so the backup folder, which lies beside `db`, is still
  // inside it.
  std::filesystem::path folder() const { return temp_ / "account" / "db"; }

  // May be called again on a folder already in use: existing directories are no error and both
  // files are overwritten. The `conf` file is what marks the folder as a legacy store.
  void write_legacy(const std::vector<LegacyTreeData>& trees) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "conf") << "legacy";
    write_bytes(folder() / "db", legacy_file(trees));
  }

  // A failure is reported here but does not end the test; the caller gets null and has to assert
  // on it before use.
  SqliteStorePtr open() {
    auto store = open_store(folder());
    EXPECT_TRUE(store) << store.error().message;
    return store.value_or(nullptr);
  }

  // Returns the first column only, so queries join their values with ||. A NULL in any joined
  // column would make the whole line NULL.
  std::vector<std::string> rows(SqliteStore& store, std::string_view sql) {
    auto reader = store.acquire_read_connection();
    auto stmt = reader->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    return stmt->query_rows([](const Statement& row) { return row.column_text(0); }).value_or(std::vector<std::string>{});
  }

  // A set, since directory iteration has no defined order.
  std::set<std::string> entries(const std::filesystem::path& path) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path)) names.insert(item.path().filename().string());
    return names;
  }

  TempFolder temp_;
};

// Each tree covers one route: `groups` and `directory` hold groups, a `msg:` tree per group feeds
// messages, `msgs` is not copied, and the tree without a name ends in config.
TEST_F(LegacyImport, CopiesEveryTreeOnceAndMovesTheLegacyFilesAside) {
  auto g1 = encode_group(group("g1"));
  auto g2 = encode_group(group("g2"));
  auto dir = encode_group(group("d1"));
  auto m1 = encode_chat_message(message("g1", "m1", 10));
  auto m2 = encode_chat_message(message("g2", "m2", 20));
  auto m3 = encode_chat_message(message("g2", "m3", 30));
  // Does not decode as a group. It lies between two good entries, so finding both g1 and g2 shows
  // that the import skips it and goes on.
  const Bytes broken{0xFF, 0xFF, 0xFF};
  write_legacy({
      {to_bytes("groups"), {entry("a", g1), entry("b", broken), entry("c", g2)}},
      {to_bytes("msg:g1"), {entry("1", m1)}},
      {to_bytes("msg:g2"), {entry("1", m2), entry("2", m3)}},
      {to_bytes("msgs"), {entry("1", encode_chat_message(message("x", "ignored", 1)))}},
      {to_bytes("directory"), {entry("d", dir)}},
      {to_bytes("peers"), {{Bytes{'p', 0xC3}, to_bytes("[\"/ip4/1.2.3.4\"]")}}},
      {to_bytes("media_index"), {entry("cid1", to_bytes("g1/file.jpg"))}},
      {{}, {entry("_schema_version", to_bytes("0")), entry("lethe:enabled", to_bytes("true"))}},
  });
  std::ofstream(folder() / "LOCK") << "";
  {
    // The enclosing block lets this store go before the folders are listed and a second opening
    // follows.
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(rows(*store, "SELECT id || '|' || name || '|' || hex(creator_peer_id) || '|' || created_at || '|' || "
                           "topic_ids || '|' || tags || '|' || member_count FROM groups ORDER BY id"),
              (std::vector<std::string>{"g1|Grupo g1|010203|1700000000|[\"t1\",\"t2\"]|[\"x\"]|4",
                                        "g2|Grupo g2|010203|1700000000|[\"t1\",\"t2\"]|[\"x\"]|4"}));
    EXPECT_EQ(rows(*store, "SELECT group_id || '/' || id || '|' || hex(sender_peer_id) || '|' || timestamp || '|' || "
                           "text || '|' || media_width || '|' || hls_manifest FROM messages ORDER BY id"),
              (std::vector<std::string>{"g1/m1|0707|10|hola|640|", "g2/m2|0707|20|hola|640|",
                                        "g2/m3|0707|30|hola|640|"}));
    EXPECT_EQ(rows(*store, "SELECT id FROM directory"), (std::vector<std::string>{"d1"}));
    // The key's last byte, 0xC3, begins a two-byte UTF-8 sequence that never ends. It is stored as
    // the replacement character U+FFFD, whose bytes are EF BF BD.
    EXPECT_EQ(rows(*store, "SELECT peer_id || ' ' || addrs_json FROM peers"),
              (std::vector<std::string>{"p\xEF\xBF\xBD [\"/ip4/1.2.3.4\"]"}));
    EXPECT_EQ(rows(*store, "SELECT relative_path FROM media_index WHERE cid = 'cid1'"),
              (std::vector<std::string>{"g1/file.jpg"}));
    // The legacy value 0 is not what remains: the finished import leaves its own mark, 1.
    EXPECT_EQ(rows(*store, "SELECT key || '=' || value FROM config WHERE key IN ('_schema_version', 'lethe:enabled') "
                           "ORDER BY key"),
              (std::vector<std::string>{"_schema_version=1", "lethe:enabled=true"}));
  }
  // A prefix rather than the exact name, as SQLite may keep companion files beside the database.
  for (const auto& name : entries(folder())) EXPECT_TRUE(name.starts_with("corvetail.db")) << name;
  EXPECT_EQ(entries(legacy_backup_folder(folder())), (std::set<std::string>{"LOCK", "conf", "db"}));
  EXPECT_EQ(legacy_backup_folder(folder()), temp_ / "account" / kLegacyBackupFolderName);

  // A second opening finds nothing to import.
  write_legacy({{to_bytes("groups"), {entry("z", encode_group(group("late")))}}});
  // The folder looks like a legacy store again, yet "late" does not appear and `conf` is not
  // moved: the mark in config decides, not the files.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(rows(*again, "SELECT id FROM groups ORDER BY id"), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_TRUE(std::filesystem::exists(folder() / "conf"));
}

// The `db` file is well formed, but without `conf` it is neither read nor moved, and no
// _schema_version is recorded, so the folder does not count as imported.
TEST_F(LegacyImport, AFolderWithoutTheMarkerIsLeftAlone) {
  std::filesystem::create_directories(folder());
  write_bytes(folder() / "db", legacy_file({{to_bytes("groups"), {entry("a", encode_group(group("g")))}}}));
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(rows(*store, "SELECT id FROM groups").empty());
  EXPECT_TRUE(rows(*store, "SELECT value FROM config WHERE key = '_schema_version'").empty());
  EXPECT_TRUE(std::filesystem::exists(folder() / "db"));
  EXPECT_FALSE(std::filesystem::exists(legacy_backup_folder(folder())));
}

// The rows are still imported; only the move is given up, so an earlier backup is not mixed with
// or overwritten by these files.
TEST_F(LegacyImport, AnExistingBackupFolderKeepsTheFilesInPlace) {
  write_legacy({{to_bytes("groups"), {entry("a", encode_group(group("g")))}}});
  std::filesystem::create_directories(legacy_backup_folder(folder()));
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(rows(*store, "SELECT id FROM groups"), (std::vector<std::string>{"g"}));
  EXPECT_TRUE(std::filesystem::exists(folder() / "conf"));
  EXPECT_TRUE(std::filesystem::is_empty(legacy_backup_folder(folder())));
}

TEST_F(LegacyImport, AnUnreadableLegacyStoreFailsTheOpeningAndIsRetriedLater) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() / "conf") << "legacy";
  write_bytes(folder() / "db", legacy_file({{to_bytes("groups"), {entry("a", encode_group(group("g")))}}}));
  // The last value now has three bytes fewer than its length announces.
  std::filesystem::resize_file(folder() / "db", std::filesystem::file_size(folder() / "db") - 3);
  // Calls open_store directly because open() would report the expected failure as a test failure.
  auto store = open_store(folder());
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().message.find("truncated"), std::string::npos) << store.error().message;

  // The same folder with a whole file. That this import runs shows that the failed opening left no
  // mark of a finished one.
  write_legacy({{to_bytes("groups"), {entry("a", encode_group(group("g")))}}});
  auto repaired = open();
  ASSERT_TRUE(repaired);
  EXPECT_EQ(rows(*repaired, "SELECT id FROM groups"), (std::vector<std::string>{"g"}));
}

// A reader whose trees and entries fail in places: only those items are lost.
class FlakyDatabase : public LegacyDatabase {
 public:
  class Tree : public LegacyTree {
   public:
    explicit Tree(std::vector<std::optional<LegacyEntry>> items) : items_(std::move(items)) {}
    // An empty optional ends the tree, while a failed Result stands for one unreadable entry with
    // more to come.
    std::optional<Result<LegacyEntry>> next() override {
      if (position_ == items_.size()) return std::nullopt;
      // Advances before looking at the item; otherwise an unreadable entry would be returned again
      // on each call.
      auto& item = items_[position_++];
      if (!item) return Result<LegacyEntry>(fail("unreadable entry"));
      return Result<LegacyEntry>(*item);
    }

   private:
    std::vector<std::optional<LegacyEntry>> items_;
    std::size_t position_ = 0;
  };

  // The tree that cannot be opened lies between two good ones, so the row in peers proves that the
  // import went on past it.
  std::vector<Bytes> tree_names() override { return {to_bytes("groups"), to_bytes("msg:gone"), to_bytes("peers")}; }
  Result<std::unique_ptr<LegacyTree>> open_tree(ByteView name) override {
    if (as_text(name) == "groups") {
      return std::unique_ptr<LegacyTree>(new Tree({std::nullopt, entry("g", encode_group(group("g")))}));
    }
    if (as_text(name) == "peers") return std::unique_ptr<LegacyTree>(new Tree({entry("p", to_bytes("[]"))}));
    return fail("tree cannot be opened");
  }
  std::unique_ptr<LegacyTree> default_tree() override { return std::make_unique<Tree>(std::vector<std::optional<LegacyEntry>>{}); }
  void close() override { *closed = true; }
  // Points into the FlakyReader, which sets it on opening and has to outlive the database. The
  // flag is kept there because the test reads it after the import.
  bool* closed = nullptr;
};

class FlakyReader : public LegacyStoreReader {
 public:
  Result<std::unique_ptr<LegacyDatabase>> open(const std::filesystem::path&) override {
    auto db = std::make_unique<FlakyDatabase>();
    db->closed = &closed;
    return std::unique_ptr<LegacyDatabase>(std::move(db));
  }
  bool closed = false;
};

TEST_F(LegacyImport, UnreadableEntriesAndTreesLoseOnlyThemselves) {
  // Opened before `conf` exists: with the marker in place the opening itself would import, without
  // the fake reader.
  auto store = open();
  ASSERT_TRUE(store);
  std::ofstream(folder() / "conf") << "legacy";
  FlakyReader reader;
  ASSERT_TRUE(import_legacy_store(*store, folder(), reader));
  EXPECT_TRUE(reader.closed);
  EXPECT_EQ(rows(*store, "SELECT id FROM groups"), (std::vector<std::string>{"g"}));
  EXPECT_EQ(rows(*store, "SELECT peer_id FROM peers"), (std::vector<std::string>{"p"}));
  // Lost entries and trees do not hold the import back from counting as done.
  EXPECT_EQ(rows(*store, "SELECT value FROM config WHERE key = '_schema_version'"), (std::vector<std::string>{"1"}));
}

TEST(LegacyStoreFile, RefusesMalformedFiles) {
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes huge_count = to_bytes("CLKV1");
  put_chunk(huge_count, to_bytes("t"));
  // Announces 4294967295 entries with no bytes behind them; the count must not be believed.
  put_u32(huge_count, 0xFFFFFFFF);
  Bytes long_key = to_bytes("CLKV1");
  put_chunk(long_key, to_bytes("t"));
  put_u32(long_key, 1);
  // A key length of 1000 at the very end of the file.
  put_u32(long_key, 1000);
  for (const auto& [what, file] : std::vector<Case>{{"empty", {}},
                                                    {"wrong magic", to_bytes("CLKV2")},
                                                    {"name cut", Bytes{'C', 'L', 'K', 'V', '1', 0, 0}},
                                                    {"huge count", huge_count},
                                                    {"key past the end", long_key}}) {
    EXPECT_FALSE(parse_legacy_store_file(file)) << what;
  }
  // The counterpart of the "empty" case: zero bytes are refused, the bare magic is a valid store.
  auto empty_store = parse_legacy_store_file(to_bytes("CLKV1"));
  ASSERT_TRUE(empty_store);
  EXPECT_TRUE(empty_store->empty());
}

}  // namespace
}  // namespace corvetail::core
