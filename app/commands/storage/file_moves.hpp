#pragma once
// Moving stored files between folders, possibly across volumes: a rename, else a copy followed
// by the deletion of the source. A move that copied but could not delete the source is a
// failure (both copies stay), so nothing is ever lost on the way. Blocking file work.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvetail::app {

struct MoveErrors {
  std::error_code rename;
  std::error_code copy;  // the copy's, or the source deletion's, error
  explicit operator bool() const { return static_cast<bool>(copy); }
};

/// A file to `to` (replaced when it exists). Empty errors when the file arrived and the source
/// is gone.
MoveErrors move_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// A file or a whole folder tree to `to`; a folder that cannot be renamed is copied into `to`
/// (files there replaced) and the source removed, a failure to remove it ignored.
bool move_entry(const std::filesystem::path& from, const std::filesystem::path& to);

/// The object's side file (`name` + ".mime") from `from_folder` into `to_folder`, when there is
/// one; failures are ignored.
void move_side_file(const std::filesystem::path& from_folder, const std::string& name,
                    const std::filesystem::path& to_folder);

/// Both files read to the end and their SHA-256 equal.
bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b);

/// The file's SHA-256 as 64 lower-case hex digits; none when it cannot be read to the end.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& file);

/// A file to `to`, which is never replaced: a rename, else (another volume) a copy under a
/// hidden name beside `to` ("." + its name + ".moving"), which takes `to`'s name only once its
/// SHA-256 equals the source's; the source goes last. Empty when the file arrived whole and the
/// source is gone. On a failure before the source's removal (a full disk, a copy that differs,
/// a name taken meanwhile) nothing is left at `to` or under the hidden name and the source
/// stays; a source that cannot be removed leaves both copies. With `expected_sha256` (hex, either
/// case) the copy must also have that digest.
std::error_code move_file_checked(const std::filesystem::path& from, const std::filesystem::path& to,
                                  std::optional<std::string_view> expected_sha256 = std::nullopt);

}  // namespace corvetail::app
