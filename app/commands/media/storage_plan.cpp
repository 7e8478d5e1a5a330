#include "app/commands/media/storage_plan.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "app/commands/media/stored_object_files.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/partial_listing.hpp"
#include "app/state/state.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/object_files.hpp"
#include "core/media/object_names.hpp"
#include "core/store/group_media_objects.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVolumeMarker = ".corvetail-storage.json";

std::uint64_t length_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

std::string key_of(const fs::path& file) { return file.lexically_normal().string(); }

/// The files already given their share of the figures, each once.
class Ledger {
 public:
  /// False when the file was counted before.
  bool claim(const fs::path& file) { return seen_.insert(key_of(file)).second; }
  bool counted(const fs::path& file) const { return seen_.contains(key_of(file)); }

 private:
  std::set<std::string> seen_;
};

/// What one object leaves on disk: its files wherever they lie and its partial download.
struct ObjectOnDisk {
  std::vector<std::pair<fs::path, std::uint64_t>> files;
  std::optional<std::pair<fs::path, std::uint64_t>> partial;
};

class DiskReader {
 public:
  DiskReader(core::SqliteStore& store, fs::path data_folder, fs::path root)
      : store_(store), data_folder_(std::move(data_folder)), root_(std::move(root)) {}

  const ObjectOnDisk& read(const std::string& cid) {
    auto known = read_.find(cid);
    if (known != read_.end()) return known->second;
    ObjectOnDisk found;
    for (auto& file : core::existing_object_files(object_places(store_, data_folder_, root_, cid))) {
      const auto size = length_of(file);
      found.files.emplace_back(std::move(file), size);
    }
    if (core::is_safe_media_name(cid)) {
      const auto part = core::part_file_path(data_folder_, cid);
      std::error_code error;
      if (fs::is_regular_file(part, error)) found.partial.emplace(part, downloads::disk_bytes_of(part));
    }
    return read_.emplace(cid, std::move(found)).first->second;
  }

 private:
  core::SqliteStore& store_;
  fs::path data_folder_;
  fs::path root_;
  std::map<std::string, ObjectOnDisk> read_;
};

/// Whether the folder is one of `folders` or lies inside one.
bool within(const fs::path& folder, const std::vector<fs::path>& folders) {
  const auto text = key_of(folder);
  return std::any_of(folders.begin(), folders.end(), [&text](const fs::path& other) {
    return text == key_of(other) || text.starts_with(key_of(other / ""));
  });
}

/// Every media file of the folders the account's media may lie in, each once.
std::vector<fs::path> media_files(const fs::path& data_folder, const fs::path& root) {
  auto lethe = core::all_lethe_roots(data_folder);
  for (auto& configured : core::configured_lethe_roots()) lethe.push_back(configured);
  std::vector<fs::path> folders{root};
  if (key_of(data_folder / "media") != key_of(root)) folders.push_back(data_folder / "media");
  std::vector<fs::path> files;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      const auto& path = it->path();
      std::error_code unreadable;
      if (it->is_directory(unreadable)) {
        // The fragments a Lethe node keeps for others are not this account's media.
        if (within(path, lethe)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(unreadable)) continue;
      const auto extension = path.extension();
      if (extension == ".mime" || extension == ".partmeta" || path.filename() == kVolumeMarker) continue;
      if (seen.insert(key_of(path)).second) files.push_back(path);
    }
  }
  return files;
}

}  // namespace

HeldElsewhere known_holders(const AppState& state, const p2p::PeerId& own) {
  return [census = state.confirmed_copies, sources = state.downloads->confirmed_sources, own](std::string_view cid) {
    if (census->replicas(std::string(cid)) > 0) return true;
    const auto holders = sources->confirmed_sources_for(cid);
    return std::any_of(holders.begin(), holders.end(), [&](const auto& holder) { return holder.peer != own; });
  };
}

namespace {

/// Gives each file of the media folders its one share of the plan, group by group, then the rest.
class Planner {
 public:
  Planner(StoragePlan& plan, DiskReader& disk, const std::set<std::string>& own, const HeldElsewhere& held_elsewhere,
          const PlanOffer& offer)
      : plan_(plan), disk_(disk), own_(own), held_elsewhere_(held_elsewhere), offer_(offer) {}

  void add_object(PlannedGroup& group, const core::GroupMediaObject& object) {
    const bool keeping = kept(object.cid);
    add_piece(group, object.cid, keeping);
    for (const auto& piece : object.pieces) add_piece(group, piece, keeping);
    if (!keeping || disk_.read(object.cid).files.empty()) return;
    KeptObject held{object.cid, 0};
    for (const auto& cid : object.pieces) {
      for (const auto& [file, size] : disk_.read(cid).files) held.bytes += size;
    }
    for (const auto& [file, size] : disk_.read(object.cid).files) held.bytes += size;
    group.kept_objects.push_back(std::move(held));
  }

  /// The files no group's objects account for: stray partial downloads (a clean-up of everything
  /// removes them) and the others.
  void add_rest(const fs::path& data_folder) {
    for (const auto& file : media_files(data_folder, plan_.media_root)) {
      if (ledger_.counted(file)) continue;
      if (is_stray_partial(file, data_folder)) {
        add_stray_partial(file);
        continue;
      }
      plan_.other.add(length_of(file));
    }
  }

  /// The stray partial downloads alone, found as `add_rest` finds them but without the walk: a
  /// clean-up of everything removes them.
  void add_stray_partials(const fs::path& data_folder) {
    for (const auto& cid : list_partial_cids(data_folder)) {
      const auto part = data_folder / "media" / (cid + ".part");
      std::error_code error;
      if (!fs::is_regular_file(part, error) || ledger_.counted(part) || !offered(cid)) continue;
      if (is_stray_partial(part, data_folder)) add_stray_partial(part);
    }
  }

 private:
  /// An own object nobody else is known to keep is decided once: the same object in two groups
  /// is kept in both. A video's pieces go with its main file.
  bool kept(const std::string& cid) {
    auto decided = keep_.find(cid);
    if (decided == keep_.end()) decided = keep_.emplace(cid, own_.contains(cid) && !held_elsewhere_(cid)).first;
    return decided->second;
  }

  /// A partial download no group's messages name: a ".part" file right in data/"media", however
  /// the folders it was found through are spelt.
  bool is_stray_partial(const fs::path& file, const fs::path& data_folder) const {
    return file.extension() == ".part" && key_of(file.parent_path()) == key_of(data_folder / "media") &&
           !named_.contains(file.stem().string());
  }

  void add_stray_partial(const fs::path& file) {
    const auto cid = file.stem().string();
    const auto bytes = downloads::disk_bytes_of(file);
    plan_.stray_partials.push_back(cid);
    plan_.partial_bytes[cid] = bytes;
    plan_.removable.add(bytes);
  }

  bool offered(const std::string& cid) const { return !offer_ || offer_->contains(cid); }

  void add_piece(PlannedGroup& group, const std::string& cid, bool keeping) {
    named_.insert(cid);
    // Not among what the figures shown offered (it came after them, or was kept then for want of
    // another holder): left, and named so that nothing more of it is fetched by itself.
    if (!keeping && !offered(cid)) {
      group.named.push_back(cid);
      return;
    }
    const auto& found = disk_.read(cid);
    for (const auto& [file, size] : found.files) {
      auto& share = keeping ? group.kept_own : group.removable;
      share.add(size);
      if (ledger_.claim(file)) (keeping ? plan_.kept_own : plan_.removable).add(size);
    }
    if (!keeping) {
      group.named.push_back(cid);
      if (!found.files.empty()) {
        group.objects.push_back(cid);
        if (own_.contains(cid)) group.own_removed.push_back(cid);
      }
    }
    if (found.partial) {
      const auto& [part, bytes] = *found.partial;
      group.partials.push_back(cid);
      plan_.partial_bytes[cid] = bytes;
      group.removable.add(bytes);
      if (ledger_.claim(part)) plan_.removable.add(bytes);
    }
  }

  StoragePlan& plan_;
  DiskReader& disk_;
  const std::set<std::string>& own_;
  const HeldElsewhere& held_elsewhere_;
  const PlanOffer& offer_;
  Ledger ledger_;
  std::set<std::string> named_;
  std::map<std::string, bool> keep_;
};

}  // namespace

std::set<std::string> offered_ids(const StoragePlan& plan) {
  std::set<std::string> ids(plan.stray_partials.begin(), plan.stray_partials.end());
  for (const auto& group : plan.groups) {
    ids.insert(group.objects.begin(), group.objects.end());
    ids.insert(group.partials.begin(), group.partials.end());
  }
  return ids;
}

Result<StoragePlan> plan_storage(core::SqliteStore& store, const fs::path& data_folder, ByteView own_sender,
                                 const HeldElsewhere& held_elsewhere, PlanFor purpose, const PlanScope& scope,
                                 const PlanOffer& offer) {
  auto groups = core::list_all_groups(store);
  if (!groups) return tl::unexpected(groups.error());
  auto private_chats = core::list_direct_chat_ids(store);
  if (!private_chats) return tl::unexpected(private_chats.error());
  auto own = core::list_own_media_cids(store, own_sender);
  if (!own) return tl::unexpected(own.error());

  StoragePlan plan;
  plan.media_root = account_media_root(store, data_folder);
  DiskReader disk(store, data_folder, plan.media_root);
  Planner planner(plan, disk, *own, held_elsewhere, offer);
  for (const auto& row : *groups) {
    PlannedGroup group;
    group.id = row.id;
    group.name = row.name;
    group.private_chat = private_chats->contains(row.id);
    auto objects = core::list_group_media_objects(store, row.id);
    for (const auto& object : objects ? *objects : std::vector<core::GroupMediaObject>{}) {
      if (!scope || scope->contains(object.cid)) planner.add_object(group, object);
    }
    plan.groups.push_back(std::move(group));
  }
  if (purpose == PlanFor::Figures) {
    planner.add_rest(data_folder);
  } else if (!scope) {
    planner.add_stray_partials(data_folder);
  }
  return plan;
}

}  // namespace corvetail::app
