#include "app/commands/storage/media_migration.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "app/commands/storage/file_moves.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_census.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFragmentsFolder = "_fragments";
constexpr const char* kLooseFolder = "sin_grupo";
constexpr std::size_t kContentIdLength = 64;

bool is_content_id_name(std::string_view name) {
  return name.size() == kContentIdLength && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_side_file(const fs::path& path) { return path.extension() == ".mime"; }

/// The file's name as text, when it is valid UTF-8.
std::optional<std::string> name_text(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || !is_utf8(name)) return std::nullopt;
  return name;
}

std::optional<std::string> custom_folder(core::SqliteStore& store) {
  auto value = core::get_config(store, "media:custom_path");
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return **value;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

/// How a file is named in the log: never by its name, which may be personal.
std::string description(const std::string& name) {
  if (is_content_id_name(name)) return name.substr(0, 16);
  const auto extension = fs::path(name).extension().string();
  const bool plain = extension.size() >= 2 && extension.size() <= 9 &&
                     std::all_of(extension.begin() + 1, extension.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                     });
  return plain ? "un fichero " + extension : std::string("un fichero");
}

struct WorkItem {
  fs::path file;
  fs::path home;
};

/// The files of the default folder's top level, then those of each direct sub-folder.
std::vector<WorkItem> work_list(const fs::path& source) {
  std::vector<WorkItem> items;
  std::vector<fs::path> folders;
  std::error_code error;
  for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) items.push_back({it->path(), source});
    else if (it->is_directory(kind)) folders.push_back(it->path());
  }
  for (const auto& folder : folders) {
    std::error_code inner;
    for (fs::directory_iterator it(folder, inner), end; !inner && it != end; it.increment(inner)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) items.push_back({it->path(), folder});
    }
  }
  return items;
}

/// The group folder names, looked up once per group.
class GroupFolders {
 public:
  explicit GroupFolders(core::SqliteStore& store) : store_(store) {}
  const std::string& of(const std::string& group_id) {
    auto [at, inserted] = names_.try_emplace(group_id);
    if (inserted) {
      auto group = core::get_group(store_, group_id);
      const std::string name = group && *group ? (*group)->name : std::string();
      at->second = core::group_folder_name(group_id, name);
    }
    return at->second;
  }

 private:
  core::SqliteStore& store_;
  std::map<std::string, std::string> names_;
};

// One migration into the chosen folder, file by file.
class IntoChosenFolder {
 public:
  IntoChosenFolder(core::SqliteStore& store, fs::path source, fs::path target, std::map<std::string, std::string> media_map,
                   const MigrateProgressSink& progress)
      : store_(store),
        source_(std::move(source)),
        target_(std::move(target)),
        media_map_(std::move(media_map)),
        groups_(store),
        progress_(progress) {}

  MigrateSummary run() {
    const auto items = work_list(source_);
    for (const auto& item : items) {
      if (is_side_file(item.file)) continue;
      ++progress_state_.total_files;
      progress_state_.total_bytes += size_or_zero(item.file);
    }
    report();
    for (const auto& item : items) take(item);
    std::error_code error;
    for (fs::directory_iterator it(source_, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (it->is_directory(ignored)) fs::remove(it->path(), ignored);  // only an empty one goes
    }
    return summary_;
  }

 private:
  void take(const WorkItem& item) {
    std::error_code error;
    const auto name = name_text(item.file);
    if (is_side_file(item.file) || !name || !fs::is_regular_file(item.file, error)) return;
    if (!is_content_id_name(*name)) return move_into(item, *name, loose_folder(item), std::nullopt);
    const auto group = media_map_.find(*name);
    if (group == media_map_.end()) return move_into(item, *name, target_ / kFragmentsFolder, std::string(kFragmentsFolder));
    if (already_indexed(*name)) {
      ++summary_.skipped;
      return;
    }
    const auto& folder = groups_.of(group->second);
    move_into(item, *name, target_ / folder, folder);
  }

  /// The index already names an existing file for it in the chosen folder.
  bool already_indexed(const std::string& cid) {
    auto recorded = core::get_media_path(store_, cid);
    if (!recorded || !*recorded) return false;
    const auto relative = core::usable_relative_path(**recorded);
    std::error_code error;
    return relative && fs::exists(target_ / *relative, error);
  }

  fs::path loose_folder(const WorkItem& item) const {
    if (same_folder(item.home, source_)) return target_ / kLooseFolder;
    const auto home_name = name_text(item.home);
    return home_name ? target_ / *home_name : target_ / kLooseFolder;
  }

  /// `index_folder` set: a content id whose new place the media index records.
  void move_into(const WorkItem& item, const std::string& name, const fs::path& folder,
                 const std::optional<std::string>& index_folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      spdlog::warn("Cannot create dir {}: {}", folder.string(), error.message());
      ++summary_.errors;
      return;
    }
    const auto destination = folder / name;
    if (fs::exists(destination, error)) {
      // The same object already there: the source is a spare copy. Different bytes: both stay.
      if (same_contents(item.file, destination)) {
        fs::remove(item.file, error);
        fs::remove(item.home / (name + ".mime"), error);
      }
      ++summary_.skipped;
      return;
    }
    const auto size = size_or_zero(item.file);
    if (const auto failed = move_file(item.file, destination)) {
      spdlog::warn("Cannot move {}: {}, {}", description(name), failed.rename.message(), failed.copy.message());
      ++summary_.errors;
      return;
    }
    move_side_file(item.home, name, folder);
    if (index_folder) (void)core::put_media_path(store_, name, *index_folder + "/" + name);
    ++summary_.moved;
    ++progress_state_.moved;
    progress_state_.bytes_moved += size;
    report();
  }

  void report() {
    if (progress_) progress_(progress_state_);
  }

  core::SqliteStore& store_;
  fs::path source_;
  fs::path target_;
  std::map<std::string, std::string> media_map_;
  GroupFolders groups_;
  const MigrateProgressSink& progress_;
  MigrateProgress progress_state_;
  MigrateSummary summary_;
};

}  // namespace

void write_value(JsonWriter& writer, const MigrateProgress& progress) {
  writer.begin_object();
  writer.member("bytes_moved", progress.bytes_moved);
  writer.member("moved", progress.moved);
  writer.member("total_bytes", progress.total_bytes);
  writer.member("total_files", progress.total_files);
  writer.end_object();
}

tl::expected<MigrateSummary, std::string> migrate_media_files(core::SqliteStore& store, const fs::path& account_folder,
                                                              const MigrateProgressSink& progress) {
  const auto custom = custom_folder(store);
  if (!custom) return tl::unexpected(std::string(kNoCustomFolder));
  const auto source = account_folder / "media";
  const auto target = core::media_dir(account_folder, custom);
  std::error_code error;
  // A chosen folder that is the default one itself has nothing to receive (and every file
  // would find itself already there).
  if (!fs::is_directory(source, error) || same_folder(source, target)) return MigrateSummary{};
  auto media_map = core::list_media_cid_groups(store);
  if (!media_map) return tl::unexpected("Error building media map: " + media_map.error().message);
  fs::create_directories(target / kFragmentsFolder, error);
  if (error) return tl::unexpected("Cannot create _fragments: " + error.message());
  auto summary = IntoChosenFolder(store, source, target, std::move(*media_map), progress).run();
  spdlog::info("Media migration complete: {} moved, {} skipped, {} errors", summary.moved, summary.skipped,
               summary.errors);
  return summary;
}

tl::expected<MigrateSummary, std::string> migrate_media_to_default(core::SqliteStore& store,
                                                                   const fs::path& account_folder) {
  const auto custom = custom_folder(store);
  if (!custom) return tl::unexpected(std::string(kNoCustomFolder));
  const auto target = account_folder / "media";
  const fs::path source(*custom);
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return tl::unexpected("Cannot create default dir: " + error.message());
  fs::directory_iterator top(source, error);
  if (error) return tl::unexpected("Cannot read custom dir: " + error.message());
  if (same_folder(source, target)) return MigrateSummary{};

  MigrateSummary summary;
  std::vector<fs::path> folders;
  for (fs::directory_iterator end; !error && top != end; top.increment(error)) {
    std::error_code kind;
    if (top->is_directory(kind)) folders.push_back(top->path());
  }
  for (const auto& folder : folders) {
    std::vector<fs::path> files;
    std::error_code listing;
    for (fs::directory_iterator it(folder, listing), end; !listing && it != end; it.increment(listing)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) files.push_back(it->path());
    }
    for (const auto& file : files) {
      const auto name = name_text(file);
      if (is_side_file(file) || !name) continue;
      const auto destination = target / *name;
      std::error_code exists;
      if (fs::exists(destination, exists)) {
        ++summary.skipped;
        continue;
      }
      if (const auto failed = move_file(file, destination)) {
        spdlog::warn("Cannot move {}: rename={}, copy={}", description(*name), failed.rename.message(),
                     failed.copy.message());
        ++summary.errors;
        continue;
      }
      move_side_file(folder, *name, target);
      // Only content ids have index rows; any other name is no object id.
      if (is_content_id_name(*name)) (void)core::put_media_path(store, *name, *name);
      ++summary.moved;
    }
    std::error_code ignored;
    fs::remove(folder, ignored);
  }
  std::error_code ignored;
  fs::remove(source, ignored);
  spdlog::info("Media migration to default complete: {} moved, {} skipped, {} errors", summary.moved, summary.skipped,
               summary.errors);
  return summary;
}

}  // namespace corvetail::app
