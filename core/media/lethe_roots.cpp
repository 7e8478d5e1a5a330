/*
 * Keeps the process-wide list of roots and maps a content id to the folder that holds its
 * fragment. Writers change the list under an exclusive lock; readers copy it under a shared lock
 * and work on the copy, so the lock is not held during disk checks. A lookup tries the assigned
 * root first, then the default and the replaced roots, which keeps older fragments reachable after
 * the root changes.
 */
#include "core/media/lethe_roots.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/media/siphash.hpp"
#include "core/node/fragment_writer.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace fs = std::filesystem;
namespace {

// `lock` guards both lists. `replaced` never holds two spellings of the same folder.
struct RootList {
  std::shared_mutex lock;
  std::vector<fs::path> roots;
  std::vector<fs::path> replaced;
};

// A function-local static is built on first use, with thread-safe initialisation, so the list
// exists however early it is asked for.
RootList& root_list() {
  static RootList list;
  return list;
}

fs::path default_lethe_root(const fs::path& data_folder) { return data_folder / "media" / "lethe"; }

// Compares spelling without touching the disk: "a/./b" equals "a/b", but a symbolic link and its
// target differ.
bool same_lethe_root(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// The error_code overload does not throw when the check fails; such a root counts as not holding
// the file.
bool root_present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

bool is_fragment_id(std::string_view cid) { return cid.size() >= 2 && is_safe_media_name(cid); }

void set_lethe_root(const std::optional<fs::path>& root) {
  auto& list = root_list();
  std::unique_lock hold(list.lock);
  list.roots.clear();
  if (root) list.roots.push_back(*root);
}

void replace_lethe_root(const fs::path& data_folder, const fs::path& root) {
  auto& list = root_list();
  std::unique_lock hold(list.lock);
  // Must be read before assign overwrites the list.
  const fs::path previous = list.roots.empty() ? default_lethe_root(data_folder) : list.roots.front();
  list.roots.assign(1, root);
  // Going back to a former root takes it off the replaced list: after A, then B, then A again,
  // only B remains there.
  std::erase_if(list.replaced, [&](const fs::path& replaced) { return same_lethe_root(replaced, root); });
  const bool known = std::any_of(list.replaced.begin(), list.replaced.end(),
                                 [&](const fs::path& replaced) { return same_lethe_root(replaced, previous); });
  if (!same_lethe_root(previous, root) && !known) list.replaced.push_back(previous);
}

std::vector<fs::path> replaced_lethe_roots() {
  auto& list = root_list();
  std::shared_lock hold(list.lock);
  return list.replaced;
}

void forget_replaced_lethe_root(const fs::path& root) {
  auto& list = root_list();
  std::unique_lock hold(list.lock);
  std::erase_if(list.replaced, [&](const fs::path& replaced) { return same_lethe_root(replaced, root); });
}

std::vector<fs::path> configured_lethe_roots() {
  auto& list = root_list();
  std::shared_lock hold(list.lock);
  return list.roots;
}

fs::path lethe_dir(const fs::path& data_folder) {
  auto roots = configured_lethe_roots();
  return roots.empty() ? default_lethe_root(data_folder) : roots.front();
}

fs::path pick_lethe_root(const fs::path& data_folder, std::string_view cid) {
  auto roots = configured_lethe_roots();
  if (roots.empty()) return default_lethe_root(data_folder);
  const std::uint8_t end_marker = 0xff;
  const auto hash = SipHasher13().update(as_bytes(cid)).update(ByteView(&end_marker, 1)).finish();
  return roots[hash % roots.size()];
}

std::vector<fs::path> all_lethe_roots(const fs::path& data_folder) {
  std::vector<fs::path> roots{default_lethe_root(data_folder)};
  for (auto& replaced : replaced_lethe_roots()) {
    // The default can itself be a replaced root, and it is already in front.
    if (!same_lethe_root(replaced, roots.front())) roots.push_back(std::move(replaced));
  }
  return roots;
}

fs::path lethe_root_for(const fs::path& data_folder, std::string_view cid) {
  const fs::path assigned = pick_lethe_root(data_folder, cid);
  // Returns before a path is built, so the disk is never probed with an id unfit to be a file
  // name.
  if (!is_fragment_id(cid)) return assigned;
  if (root_present(lethe_fragment_path(assigned, cid))) return assigned;
  for (const auto& root : all_lethe_roots(data_folder)) {
    if (same_lethe_root(root, assigned)) continue;
    if (root_present(lethe_fragment_path(root, cid))) return root;
  }
  return assigned;
}

bool is_lethe_fragment_file(const fs::path& data_folder, std::string_view cid, const fs::path& file) {
  if (!is_fragment_id(cid)) return false;
  // The file need not exist: an id found nowhere resolves to its assigned root.
  return file.lexically_normal() == lethe_fragment_path(lethe_root_for(data_folder, cid), cid).lexically_normal();
}

fs::path lethe_fragment_path(const fs::path& root, std::string_view cid) {
  return root / fragment_folder_name(cid) / std::string(cid);
}

}  // namespace corvetail::core
