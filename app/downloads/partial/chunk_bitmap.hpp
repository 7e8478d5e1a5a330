#pragma once
// Chunk arithmetic of a partial download and its bitmap text: one flag per chunk, packed most
// significant bit first (bit 7 of byte 0 is chunk 0), written as lower-case hex. Pure functions.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kChunkSize = 2'097'152;

/// ceil(total / chunk); 0 when either is 0.
std::uint64_t chunk_count(std::uint64_t total_size, std::uint64_t chunk_size);
/// `n` flags (1 = held) from the hex text (either letter case). Never fails: text of odd length
/// or with another character reads as nothing held; flags past the text are clear and bytes
/// past `n` flags are ignored.
std::vector<std::uint8_t> decode_chunk_bitmap(std::string_view hex, std::uint64_t n);
/// Bytes the held flags cover; the last chunk counts what is left of `total_size`.
std::uint64_t bitmap_bytes_received(const std::vector<std::uint8_t>& flags, std::uint64_t total_size,
                                    std::uint64_t chunk_size);
/// account/"media"/(safe id + ".partmeta").
std::filesystem::path partmeta_path(const std::filesystem::path& account_folder, std::string_view cid);

}  // namespace corvetail::app::downloads
