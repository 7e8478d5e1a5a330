/*
 * Loads the legacy store file whole, parses it front to back with a bounds-checked cursor and
 * serves the result from memory through the tree and database interfaces. One malformed part fails
 * the whole parse, so no partly read store is handed out. Once opened, iterating touches no file
 * and yields no entry errors.
 */
#include "core/store/sqlite/legacy_store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include "p2p/util/byte_order.hpp"

namespace corvetail::core {

namespace {

constexpr std::string_view kMagic = "CLKV1";

// Keeps `offset_` at or below the size, so the unsigned subtractions in its checks cannot wrap. It
// only views the bytes, which must outlive it; `field` just names the place in error messages.
class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}
  bool at_end() const { return offset_ == bytes_.size(); }

  Result<std::uint32_t> u32(const char* field) {
    if (bytes_.size() - offset_ < 4) return fail(std::string("legacy store truncated at ") + field);
    const std::uint32_t value = load_be32(bytes_.data() + offset_);
    offset_ += 4;
    return value;
  }

  Result<Bytes> chunk(const char* field) {
    auto length = u32(field);
    if (!length) return tl::unexpected(length.error());
    // Checked before allocating, so a huge length in a short file costs no memory. A length of
    // zero gives an empty chunk.
    if (bytes_.size() - offset_ < *length) return fail(std::string("legacy store truncated at ") + field);
    Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + *length));
    offset_ += *length;
    return out;
  }

  bool take_magic() {
    if (bytes_.size() < kMagic.size() || as_text(bytes_.first(kMagic.size())) != kMagic) return false;
    offset_ = kMagic.size();
    return true;
  }

  std::size_t remaining() const { return bytes_.size() - offset_; }

 private:
  ByteView bytes_;
  std::size_t offset_ = 0;
};

class MemoryTree : public LegacyTree {
 public:
  // The file may list entries in any order, but `next` promises key order. Entries with equal keys
  // are all kept, in no set order among themselves.
  explicit MemoryTree(std::vector<LegacyEntry> entries) : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  }
  std::optional<Result<LegacyEntry>> next() override {
    if (position_ == entries_.size()) return std::nullopt;
    return Result<LegacyEntry>(entries_[position_++]);
  }

 private:
  std::vector<LegacyEntry> entries_;
  std::size_t position_ = 0;
};

class MemoryDatabase : public LegacyDatabase {
 public:
  explicit MemoryDatabase(std::vector<LegacyTreeData> trees) : trees_(std::move(trees)) {}

  // The unnamed tree is left out because it is reached through `default_tree`.
  std::vector<Bytes> tree_names() override {
    std::vector<Bytes> names;
    for (const auto& tree : trees_) {
      if (!tree.name.empty()) names.push_back(tree.name);
    }
    return names;
  }

  // The opened tree holds its own copy of the entries and starts at the first one, so it stays
  // usable after `close`.
  Result<std::unique_ptr<LegacyTree>> open_tree(ByteView name) override {
    if (const auto* tree = find(name)) return std::unique_ptr<LegacyTree>(new MemoryTree(tree->entries));
    return fail("legacy tree not found");
  }

  // Without an unnamed tree this gives an empty tree rather than null, so callers can dereference
  // the result unchecked.
  std::unique_ptr<LegacyTree> default_tree() override {
    const auto* tree = find({});
    return std::make_unique<MemoryTree>(tree ? tree->entries : std::vector<LegacyEntry>{});
  }

  void close() override { trees_.clear(); }

 private:
  // An empty name finds the default tree. If the file repeats a name, the first tree in file order
  // wins.
  const LegacyTreeData* find(ByteView name) const {
    for (const auto& tree : trees_) {
      if (std::equal(tree.name.begin(), tree.name.end(), name.begin(), name.end())) return &tree;
    }
    return nullptr;
  }

  std::vector<LegacyTreeData> trees_;
};

}  // namespace

Result<std::vector<LegacyTreeData>> parse_legacy_store_file(ByteView file) {
  Cursor cursor(file);
  if (!cursor.take_magic()) return fail("legacy store magic missing");
  std::vector<LegacyTreeData> trees;
  // A file with nothing after the magic is valid and gives no trees.
  while (!cursor.at_end()) {
    LegacyTreeData tree;
    auto name = cursor.chunk("tree name");
    if (!name) return tl::unexpected(name.error());
    tree.name = std::move(*name);
    auto count = cursor.u32("entry count");
    if (!count) return tl::unexpected(count.error());
    // Every entry takes at least 8 bytes: a count beyond that cannot be honest.
    if (*count > cursor.remaining() / 8) return fail("legacy store entry count too large");
    // With 20 bytes left, a count of 3 was refused above, since 20 / 8 is 2. A count of 2 passes,
    // yet each chunk still checks its own length.
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto key = cursor.chunk("entry key");
      if (!key) return tl::unexpected(key.error());
      auto value = cursor.chunk("entry value");
      if (!value) return tl::unexpected(value.error());
      tree.entries.push_back({std::move(*key), std::move(*value)});
    }
    trees.push_back(std::move(tree));
  }
  return trees;
}

Result<std::unique_ptr<LegacyDatabase>> LegacyStoreFileReader::open(const std::filesystem::path& folder) {
  std::ifstream in(folder / kLegacyTreesName, std::ios::binary);
  if (!in) return fail("cannot read " + (folder / kLegacyTreesName).string());
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + (folder / kLegacyTreesName).string());
  // The parsed trees own copies of their bytes, so the buffer can go when this function returns.
  auto trees = parse_legacy_store_file(file);
  if (!trees) return tl::unexpected(trees.error());
  return std::unique_ptr<LegacyDatabase>(new MemoryDatabase(std::move(*trees)));
}

}  // namespace corvetail::core
