/*
 * Plans which media files go with a leaving account, then puts each one at its destination.
 * Planning walks the account's content ids, finds the files on disk and records source,
 * destination and size without changing anything. Placement handles one planned item at a time and
 * relies on the recorded size, both to recognise a file already in place and to verify a copy.
 */
#include "core/account_split/split_media.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <system_error>

#include "core/account_split/split_db_utils.hpp"
#include "core/account_split/split_error.hpp"
#include "core/account_split/split_paths.hpp"
#include "core/media/media_paths.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// 512 MiB that must stay free beyond the file being copied: a 100 MiB file needs 612 MiB
// available.
constexpr std::uint64_t kCopyHeadroom = 536'870'912;

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

void plan_media_file(std::set<fs::path>& planned, const std::string& cid, const fs::path& source,
                     const fs::path& destination, bool is_object, std::vector<MediaPlanItem>& items) {
  // The first source planned for a destination wins. The .mime lookup counts on this: when the
  // object already sits in "_fragments", both candidates are the same path and the second is
  // dropped.
  if (planned.contains(destination) || !is_file(source)) return;
  std::error_code error;
  const auto size = fs::file_size(source, error);
  // Leaves before the destination is marked, so another source may still claim it.
  if (error) return;
  planned.insert(destination);
  items.push_back({cid, source, destination, size, is_object});
}

Result<MovePlan> plan_move_media(const fs::path& folder, const fs::path& media_root,
                                 const std::vector<fs::path>& lethe_roots, const SplitClassification& split,
                                 const MoveMediaTarget& move) {
  const auto at = std::find(split.accounts.begin(), split.accounts.end(), move.account);
  const std::size_t index = at == split.accounts.end() ? 0 : static_cast<std::size_t>(at - split.accounts.begin());
  const auto ids = ids_for_account(split, index);
  auto recorded = media_paths_for_cids(folder / "db" / "corvetail.db", ids);
  if (!recorded) return tl::unexpected(recorded.error());
  MovePlan plan{{}, move.move_index, move.destination_folder};
  std::set<fs::path> planned;
  // Where a file of the mixed folder lands: the same place under the destination's media root,
  // or under the destination folder; a file under neither is not the account's to take.
  auto destination_of = [&](const fs::path& source) -> std::optional<fs::path> {
    // The media root is tested first because it may lie inside the folder. With folder /a and
    // media root /a/media, /a/media/x goes to the destination's media root as x; testing the
    // folder first would give destination_folder/media/x, wrong when the target keeps its media
    // elsewhere.
    if (auto relative = relative_inside(source, media_root)) return move.destination_media_root / *relative;
    if (auto relative = relative_inside(source, folder)) return move.destination_folder / *relative;
    return std::nullopt;
  };
  for (const auto& cid : ids) {
    // The id becomes a file name in the paths below, so one that is not a safe name is skipped.
    if (!is_safe_media_name(cid)) continue;
    const auto path = recorded->find(cid);
    const auto object = locate_media_file(
        {folder, media_root, cid, path == recorded->end() ? std::nullopt : std::optional<std::string>(path->second)});
    // An object under a Lethe root is left out along with its .mime files, while its thumbnails
    // are still planned.
    const bool stored_fragment = object && std::any_of(lethe_roots.begin(), lethe_roots.end(), [&](const fs::path& root) {
                                   return relative_inside(*object, root).has_value();
                                 });
    if (object && !stored_fragment) {
      if (auto destination = destination_of(*object)) {
        plan_media_file(planned, cid, *object, *destination, true, plan.items);
        for (const auto& side : {object->parent_path() / (cid + ".mime"), media_root / "_fragments" / (cid + ".mime")}) {
          if (auto side_destination = destination_of(side)) {
            plan_media_file(planned, cid, side, *side_destination, false, plan.items);
          }
        }
      }
    }
    // Thumbnails do not depend on the object: they are planned even when the object was not found.
    for (const char* thumbs : {"thumbs", "thumbs_hq"}) {
      plan_media_file(planned, cid, folder / thumbs / cid, move.destination_folder / thumbs / cid, false, plan.items);
    }
  }
  return plan;
}

Result<Placement> place_media_file(const MediaPlanItem& item, bool keep_existing) {
  std::error_code error;
  // symlink_status also sees a dangling link, whose file_size then fails, so it is treated as a
  // differing file.
  if (fs::exists(fs::symlink_status(item.destination, error))) {
    const auto size = fs::file_size(item.destination, error);
    // Equal size counts as already placed, so placing the same item again does nothing. With
    // another size, keep_existing decides between leaving the file alone and replacing it.
    if (!error && size == item.size) return Placement{Linked{}};
    if (keep_existing) return Placement{Left{}};
    fs::remove(item.destination, error);
    if (error) return fail("no se pudo borrar " + item.destination.string() + ": " + error.message());
  }
  fs::create_directories(item.destination.parent_path(), error);
  if (error) return fail(item.destination.parent_path().string() + ": " + error.message());
  fs::create_hard_link(item.source, item.destination, error);
  if (!error) return Placement{Linked{}};
  // Space matters only once linking has failed, as across volumes, since a link takes no room for
  // the data. If the free space cannot be determined, the copy is tried anyway.
  if (const auto free = free_space_at(item.destination); free && *free < item.size + kCopyHeadroom) {
    return fail("sin sitio para copiar " + item.source.string() + " (" + std::to_string(*free / 1'048'576) +
                " MB libres)");
  }
  fs::copy_file(item.source, item.destination, fs::copy_options::overwrite_existing, error);
  if (error) return fail_with("no se pudo copiar " + item.source.string(), Error{error.message()});
  const auto copied = fs::file_size(item.destination, error);
  // The size is compared with the planned one, so a source that changed length since planning also
  // fails here.
  if (error || copied != item.size) return fail("la copia de " + item.source.string() + " no tiene su tamaño");
  return Placement{Copied{copied}};
}

std::optional<std::uint64_t> free_space_at(const fs::path& path) {
  std::error_code error;
  fs::path existing = path;
  // Climbs to the nearest existing ancestor, because statvfs needs a path that exists. The root is
  // its own parent, which ends the climb; a relative path with no existing part runs out to empty.
  // Both give no answer.
  while (!existing.empty() && !fs::exists(existing, error)) {
    if (existing == existing.parent_path()) return std::nullopt;
    existing = existing.parent_path();
  }
  if (existing.empty()) return std::nullopt;
  struct statvfs volume {};
  if (::statvfs(existing.c_str(), &volume) != 0) return std::nullopt;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1,000 blocks of 4,096
  // give 4,096,000 bytes. Widening first keeps the product in 64 bits.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace corvetail::core
