#pragma once
// The media files an account takes along when it leaves a mixed folder: planned first (so
// the space a split needs is known before anything is copied), placed later by hard link, or
// by copy where linking fails. Nothing in the mixed folder is moved or deleted, and stored
// Lethe fragments are not an account's files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/account_split/split_model.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

struct MediaPlanItem {
  std::string cid;
  std::filesystem::path source;
  std::filesystem::path destination;
  std::uint64_t size = 0;
  bool is_object = false;
};

struct MovePlan {
  std::vector<MediaPlanItem> items;
  std::size_t move_index = 0;
  std::filesystem::path destination_folder;
};

/// Where one move's files go.
struct MoveMediaTarget {
  std::string account;  // the move's account id
  std::size_t move_index = 0;
  std::filesystem::path destination_folder;      // merge: the target; new folder: the staging folder
  std::filesystem::path destination_media_root;  // merge: the target's media root; new: staging/media
};

Result<MovePlan> plan_move_media(const std::filesystem::path& folder, const std::filesystem::path& media_root,
                                 const std::vector<std::filesystem::path>& lethe_roots,
                                 const SplitClassification& split, const MoveMediaTarget& move);

/// Appends the item unless its destination was planned already or its source is no regular file.
void plan_media_file(std::set<std::filesystem::path>& planned, const std::string& cid,
                     const std::filesystem::path& source, const std::filesystem::path& destination, bool is_object,
                     std::vector<MediaPlanItem>& items);

struct Linked {};
struct Copied {
  std::uint64_t bytes;
};
struct Left {};
using Placement = std::variant<Linked, Copied, Left>;

Result<Placement> place_media_file(const MediaPlanItem& item, bool keep_existing);

/// Available bytes on the volume of `path` (or of its nearest existing ancestor).
std::optional<std::uint64_t> free_space_at(const std::filesystem::path& path);

}  // namespace corvetail::core
