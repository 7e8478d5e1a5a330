#pragma once
// Reading the legacy embedded key-value store that earlier versions kept beside "corvetail.db":
// named trees of key/value byte strings plus one default tree. The import needs only these
// operations; `LegacyStoreFileReader` reads the on-disk form this program uses for it.
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

struct LegacyEntry {
  Bytes key;
  Bytes value;
};

class LegacyTree {
 public:
  virtual ~LegacyTree() = default;
  /// The next entry in key order, an error for an entry that cannot be read, or absent at the end.
  virtual std::optional<Result<LegacyEntry>> next() = 0;
};

class LegacyDatabase {
 public:
  virtual ~LegacyDatabase() = default;
  virtual std::vector<Bytes> tree_names() = 0;
  virtual Result<std::unique_ptr<LegacyTree>> open_tree(ByteView name) = 0;
  virtual std::unique_ptr<LegacyTree> default_tree() = 0;
  virtual void close() = 0;
};

class LegacyStoreReader {
 public:
  virtual ~LegacyStoreReader() = default;
  virtual Result<std::unique_ptr<LegacyDatabase>> open(const std::filesystem::path& folder) = 0;
};

/// Name of the entry that marks a folder as holding a legacy store.
inline constexpr const char* kLegacyMarkerName = "conf";
/// Name of the file holding the trees, beside the marker.
inline constexpr const char* kLegacyTreesName = "db";

/// Reads the legacy store file: the magic "CLKV1", then trees until the end, each a
/// length-prefixed name (the empty name is the default tree), an entry count and the entries,
/// each a length-prefixed key and value. Lengths and counts are 32-bit big-endian.
class LegacyStoreFileReader : public LegacyStoreReader {
 public:
  Result<std::unique_ptr<LegacyDatabase>> open(const std::filesystem::path& folder) override;
};

/// The trees of a legacy store file held in memory, in file order; fails on a malformed file.
struct LegacyTreeData {
  Bytes name;
  std::vector<LegacyEntry> entries;
};
Result<std::vector<LegacyTreeData>> parse_legacy_store_file(ByteView file);

}  // namespace corvetail::core
