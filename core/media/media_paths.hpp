#pragma once
// Where the file of a media object is, and reading it. Objects live under the media root (the
// custom media path, else data/"media"): at a relative path the store recorded, flat by content
// id, in "_fragments", in the older places of data/"media" ("_shared" and flat), in a Lethe root,
// or in any subfolder of the media root. Each object has a MIME side file, id + ".mime", in
// the folder that holds it.
//
// Hostile input: ids and recorded paths come from the store and from peers. An id that is not
// a plain object id (media_names.hpp) is refused before any file-system call; a relative path
// is used only when it stays below the media root (both '/' and '\' separate its components).
// All of these are blocking file-system calls, for the blocking-work pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/media/file_result.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::uint32_t kMediaRangeMax = 4 * 1024 * 1024;

/// The custom path when given and non-empty, else data/"media".
std::filesystem::path media_dir(const std::filesystem::path& data_folder, const std::optional<std::string>& custom_path);

/// The recorded path as a path below the media root, or nothing when it is empty, absolute,
/// starts with a drive letter, or holds an empty, "." or ".." component.
std::optional<std::filesystem::path> usable_relative_path(std::string_view relative_path);

/// Arguments every lookup shares: the account's data folder, the media root, the content id
/// and the relative path the store recorded for it (if any).
struct MediaLookup {
  std::filesystem::path data_folder;
  std::filesystem::path media_root;
  std::string cid;
  std::optional<std::string> relative_path;
};

/// The first that exists: root/relative path, root/cid, root/"_fragments"/cid,
/// data/"media"/"_shared"/cid, the assigned Lethe root's fragment, data/"media"/cid, then any
/// subfolder of the root holding cid.
std::optional<std::filesystem::path> locate_media_file(const MediaLookup& lookup);

/// Whether the object is at root/relative path, root/cid, data/"media"/"_shared"/cid, in the
/// Lethe root that holds it, or at data/"media"/cid ("_fragments" and other subfolders are not
/// looked at).
bool media_exists(const MediaLookup& lookup);

struct MediaFile {
  Bytes data;
  std::string mime;
};

/// The bytes of the first of root/relative path, root/cid, data/"media"/"_shared"/cid, else
/// `read_legacy_media`, with the MIME type of the side file beside it
/// ("application/octet-stream" without one). A read error of that file is returned as it is.
FileResult<MediaFile> find_media_file(const MediaLookup& lookup);

/// data/"media"/cid and its MIME type.
FileResult<MediaFile> read_legacy_media(const std::filesystem::path& data_folder, std::string_view cid);

/// The text of the first readable side file beside root/relative path, root/cid,
/// data/"media"/"_shared"/cid, the Lethe fragment or data/"media"/cid; none when no side file is
/// readable.
std::optional<std::string> recorded_media_mime(const MediaLookup& lookup);

/// `recorded_media_mime`, or "application/octet-stream" without one.
std::string read_media_mime(const MediaLookup& lookup);

/// min(length, size - offset, 4 MiB) bytes of the located file from `offset`.
FileResult<Bytes> read_media_range(const MediaLookup& lookup, std::uint64_t offset, std::uint32_t length);

/// min(length, size - offset, 4 MiB) bytes of the file from `offset`; empty at or past its end.
FileResult<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t length);

/// The size of the located file.
FileResult<std::uint64_t> media_file_size(const MediaLookup& lookup);

/// Whether the id is plain and data/"media"/cid exists.
bool legacy_media_exists(const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::core
