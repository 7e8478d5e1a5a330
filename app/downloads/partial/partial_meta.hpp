#pragma once
// PartialMeta: the side record ".partmeta" beside a partial download's ".part" file: the
// object's size and type, the chunks already on disk, the chunk size and a video's head-start
// ranges. Written as compact JSON with the members in a fixed order:
//   {"total_size":5000000,"mime_type":"video/mp4","bytes_received":0,"bitmap_hex":"00","chunk_size":2097152}
// then "start_ranges" only when present and "head_only":true only when set. The file is read
// back after a restart, from disk that anything may have touched: the reader refuses duplicate
// members, text after the value, nesting past 128 levels and values of the wrong type.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

/// A side record holds a bitmap of at most 32,768 chunks (64 GiB) and a few ranges: a file
/// longer than this is no side record.
inline constexpr std::size_t kPartialMetaFileMax = 1 << 20;

struct PartialMeta {
  std::uint64_t total_size = 0;
  std::string mime_type;
  std::uint64_t bytes_received = 0;
  std::optional<std::string> bitmap_hex;
  std::optional<std::uint64_t> chunk_size;
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> start_ranges;
  bool head_only = false;
  bool operator==(const PartialMeta&) const = default;
};

/// Appends the record's text to `out`.
void write_partial_meta(const PartialMeta& meta, std::string& out);
std::string write_partial_meta(const PartialMeta& meta);

/// The record, from an object (members by name, others ignored) or an array (members by
/// position, the first two required, at most seven); the error names what is wrong.
Result<PartialMeta> read_partial_meta(std::string_view text);
Result<PartialMeta> read_partial_meta(ByteView bytes);

/// The record's chunk flags (2 MiB chunks when it names no size); none held when it has no
/// map. A map that is not hex reads as none held, with a warning naming `file`.
std::vector<std::uint8_t> partial_meta_chunks(const PartialMeta& meta, const std::filesystem::path& file);

}  // namespace corvetail::app::downloads
