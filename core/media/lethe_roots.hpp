#pragma once
// The process-wide list of Lethe roots (the folders that hold the fragments kept for other
// nodes) and the choice of the root a content id belongs to. Start-up installs the configured
// root; until then, and when none is configured, the default is data/"media"/"lethe".
// Any thread may call these; readers copy the list out before touching the disk.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace corvetail::core {

/// Replaces the list with `root` alone, or empties it.
void set_lethe_root(const std::optional<std::filesystem::path>& root);

/// Installs `root` as the one root new fragments go to, as `set_lethe_root` does; the root it
/// replaces (`lethe_dir` until now) stays searched until `forget_replaced_lethe_root` drops it,
/// so the fragments it holds are still found until a migration has moved them.
void replace_lethe_root(const std::filesystem::path& data_folder, const std::filesystem::path& root);

/// The replaced roots still searched, in the order they were replaced.
std::vector<std::filesystem::path> replaced_lethe_roots();

/// Stops searching a replaced root (a migration emptied it).
void forget_replaced_lethe_root(const std::filesystem::path& root);

/// A copy of the list.
std::vector<std::filesystem::path> configured_lethe_roots();

/// The first configured root, else data/"media"/"lethe".
std::filesystem::path lethe_dir(const std::filesystem::path& data_folder);

/// The root a content id is assigned to: data/"media"/"lethe" with no root configured, else
/// the root at SipHash-1-3 (zero keys) of the id's bytes and 0xFF, modulo the number of roots.
std::filesystem::path pick_lethe_root(const std::filesystem::path& data_folder, std::string_view cid);

/// The roots searched besides the assigned one: the default data/"media"/"lethe", then the
/// replaced roots.
std::vector<std::filesystem::path> all_lethe_roots(const std::filesystem::path& data_folder);

/// The root that holds the id's fragment (its assigned root first, then the others), else
/// its assigned root.
std::filesystem::path lethe_root_for(const std::filesystem::path& data_folder, std::string_view cid);

/// An id that may name a fragment: a plain object id of at least two bytes.
bool is_fragment_id(std::string_view cid);

/// Whether `file` is the id's fragment in the Lethe root that holds it.
bool is_lethe_fragment_file(const std::filesystem::path& data_folder, std::string_view cid,
                            const std::filesystem::path& file);

/// root/<two-character folder>/cid.
std::filesystem::path lethe_fragment_path(const std::filesystem::path& root, std::string_view cid);

}  // namespace corvetail::core
