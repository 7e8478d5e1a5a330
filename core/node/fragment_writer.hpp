#pragma once
// One encrypted media fragment written under a fragment folder, as a node in the Lethe role
// keeps what other nodes hand it: root / <first two characters of the id, made small, or "_"> /
// <id>, next to "<id>.mime" holding its MIME type. The bytes go to a temporary file of this
// write's own, are flushed and renamed into place, so a reader never sees a half-written
// fragment and two writes of one id never mix their bytes.
//
//   auto path = write_fragment(lethe_root, id, bytes, "video/mp4");
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kDefaultFragmentMime = "application/octet-stream";

/// The folder of an id under the root: its first two characters made small, "_" for shorter ids.
std::string fragment_folder_name(std::string_view id);

std::filesystem::path fragment_mime_path(const std::filesystem::path& root, std::string_view id);

/// The fragment's path once written; the error names the step that failed. An id that is not
/// a safe media name (media_names.hpp) never touches the disk.
Result<std::filesystem::path> write_fragment(const std::filesystem::path& root, std::string_view id, ByteView bytes,
                                             const std::optional<std::string>& mime);

}  // namespace corvetail::core
