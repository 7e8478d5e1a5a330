#pragma once
// Reading stored media objects by range. A sealed object's file holds the ChaCha20 ciphertext
// followed by its 16-byte tag; a range is decrypted alone, with the keystream positioned at its
// offset, never reading or checking the rest (the tag included). Every read reports a failure
// as no result, never as part of one. Blocking: for the media server's blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {
class SqliteStore;
}

namespace corvetail::app {

/// Bytes [offset, offset + length) of the open file `fd`, plaintext: decrypted with `key_text`
/// when given. Length 0 gives an empty list without touching the file; a short file, a read
/// error or an unusable key gives nothing.
std::optional<Bytes> read_range(int fd, const std::optional<std::string>& key_text, std::uint64_t offset,
                                std::uint64_t length);

/// The ranges [start, end) in order, concatenated; nothing at the first range with end < start
/// or whose read fails. The file is opened once.
std::optional<Bytes> read_ranges(const std::filesystem::path& path, const std::optional<std::string>& key_text,
                                 const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);

/// The whole file, or nothing.
std::optional<Bytes> read_whole_file(const std::filesystem::path& path);

/// The key text of a sealed object (its key row with a scheme other than 0); none for a plain
/// one or on a store error.
std::optional<std::string> media_key_text(core::SqliteStore& store, std::string_view cid);

/// The CID of the init piece named by the video's stored playlist: the text between "init_" and
/// ".mp4" of its first line `#EXT-X-MAP:URI="init_….mp4"` longer than 25 bytes.
std::optional<std::string> init_piece_cid_of(core::SqliteStore& store, std::string_view video_cid);

}  // namespace corvetail::app
