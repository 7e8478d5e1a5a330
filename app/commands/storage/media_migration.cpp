#include "app/commands/storage/media_migration.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "app/commands/storage/file_moves.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kContentIdLength = 64;
constexpr std::size_t kClashTagLength = 8;
// More clashing names than this means something keeps creating them; the file stays.
constexpr unsigned kClashNamesMax = 1000;

bool is_content_id_name(std::string_view name) {
  return name.size() == kContentIdLength && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/// The file's name as text, when it is valid UTF-8.
std::optional<std::string> migration_name_text(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || !is_utf8(name)) return std::nullopt;
  return name;
}

/// Files that travel with an object or stay in their folder whatever the media folder.
bool stays_or_travels(const fs::path& file) {
  const auto name = file.filename().string();
  const auto extension = file.extension();
  return name.starts_with('.') || extension == ".mime" || extension == ".part" || extension == ".partmeta";
}

/// Folders that are no media folder's: Lethe's (by name, or two hex digits: a shard folder
/// left at the top) and hidden ones.
bool foreign_folder(const std::string& name) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (name.size() == 2 && hex(name[0]) && hex(name[1])) return true;
  return name.starts_with('.') || name == "lethe" || name == "stash" || name == "_stash";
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

/// Whether `folder` is `inner` or holds it somewhere below.
bool holds(const fs::path& folder, const fs::path& inner) {
  std::error_code error;
  for (auto at = fs::weakly_canonical(inner, error); !error && !at.empty(); at = at.parent_path()) {
    if (same_folder(folder, at)) return true;
    if (at == at.parent_path()) break;
  }
  return false;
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

/// The name a file takes beside another of its name: stem + "_" + tag (+ "_" + n) + extension.
std::string clash_name(const fs::path& name, const std::string& tag, unsigned attempt) {
  auto stem = name.stem().string();
  auto extension = name.extension().string();
  if (stem.empty()) std::swap(stem, extension);
  auto renamed = stem + "_" + tag;
  if (attempt > 1) renamed += "_" + std::to_string(attempt);
  return renamed + extension;
}

/// The content ids the media index places at each relative path ("/" between components).
using RowsByPath = std::map<std::string, std::vector<std::string>>;

RowsByPath rows_by_path(const std::vector<std::pair<std::string, std::string>>& rows) {
  RowsByPath by_path;
  for (const auto& [cid, path] : rows) {
    if (auto relative = core::usable_relative_path(path)) by_path[relative->generic_string()].push_back(cid);
  }
  return by_path;
}

// One move of the media folder's files from `source` to `target`, file by file.
class MediaFolderMove {
 public:
  MediaFolderMove(core::SqliteStore& store, fs::path source, fs::path target, RowsByPath rows,
                  const MigrateProgressSink* progress)
      : store_(store), source_(std::move(source)), target_(std::move(target)), rows_(std::move(rows)),
        progress_(progress) {}

  MigrateSummary run() {
    const auto items = work_list();
    for (const auto& item : items) {
      ++progress_state_.total_files;
      progress_state_.total_bytes += size_or_zero(source_ / item);
    }
    report();
    for (const auto& item : items) take(item);
    return summary_;
  }

 private:
  /// The files of the source's top level, then those of each direct sub-folder, by their paths
  /// relative to it; deeper levels are not visited.
  std::vector<fs::path> work_list() const {
    std::vector<fs::path> items;
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(source_, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind;
      const auto name = migration_name_text(it->path());
      if (!name) continue;
      if (it->is_regular_file(kind)) {
        if (!stays_or_travels(it->path())) items.push_back(*name);
      } else if (it->is_directory(kind) && !foreign_folder(*name) && !holds(it->path(), target_)) {
        folders.push_back(*name);
      }
    }
    for (const auto& folder : folders) {
      std::error_code inner;
      for (fs::directory_iterator it(source_ / folder, inner), end; !inner && it != end; it.increment(inner)) {
        std::error_code kind;
        const auto name = migration_name_text(it->path());
        if (name && it->is_regular_file(kind) && !stays_or_travels(it->path())) items.push_back(folder / *name);
      }
    }
    return items;
  }

  /// The side files of the file at `relative`: by its name, and by each content id it stands for.
  std::vector<std::string> side_names(const fs::path& relative) const {
    std::vector<std::string> names{relative.filename().string() + ".mime"};
    if (auto at = rows_.find(relative.generic_string()); at != rows_.end()) {
      for (const auto& cid : at->second) names.push_back(cid + ".mime");
    }
    return names;
  }

  void take(const fs::path& relative) {
    const auto from = source_ / relative;
    const auto name = relative.filename().string();
    std::error_code error;
    if (!fs::is_regular_file(from, error)) return;
    const auto folder = target_ / relative.parent_path();
    fs::create_directories(folder, error);
    if (error) {
      spdlog::warn("Cannot create dir {}: {}", folder.string(), error.message());
      ++summary_.errors;
      return;
    }
    auto to = folder / name;
    std::optional<std::string> digest;
    if (fs::exists(to, error)) {
      digest = file_sha256_hex(from);
      if (digest && digest == file_sha256_hex(to)) return drop_spare_copy(relative, folder);
      to = digest ? free_name(folder, relative.filename(), digest->substr(0, kClashTagLength)) : fs::path();
      if (to.empty()) {
        spdlog::warn("Cannot move {}: {}", description(name), "sin nombre libre en el destino");
        ++summary_.errors;
        return;
      }
    }
    const auto size = size_or_zero(from);
    if (const auto failed = move_file_checked(from, to)) {
      spdlog::warn("Cannot move {}: {}", description(name), failed.message());
      ++summary_.errors;
      return;
    }
    move_side_files(relative, to);
    if (digest) follow_rows(relative, to, *digest);
    ++summary_.moved;
    ++progress_state_.moved;
    progress_state_.bytes_moved += size;
    report();
  }

  /// A free name beside `folder / name` tagged with `tag`; empty when none is found.
  static fs::path free_name(const fs::path& folder, const fs::path& name, const std::string& tag) {
    for (unsigned attempt = 1; attempt <= kClashNamesMax; ++attempt) {
      const auto candidate = folder / clash_name(name, tag, attempt);
      std::error_code error;
      if (!fs::exists(candidate, error) && !error) return candidate;
    }
    return {};
  }

  /// The target already holds these bytes under this name: the source and its side files go,
  /// unless a side file is missing there, which then moves.
  void drop_spare_copy(const fs::path& relative, const fs::path& folder) {
    std::error_code ignored;
    fs::remove(source_ / relative, ignored);
    for (const auto& side : side_names(relative)) {
      const auto from = source_ / relative.parent_path() / side;
      if (!fs::is_regular_file(from, ignored)) continue;
      if (fs::exists(folder / side, ignored)) fs::remove(from, ignored);
      else (void)move_file_checked(from, folder / side);
    }
    ++summary_.skipped;
  }

  void move_side_files(const fs::path& relative, const fs::path& to) {
    const auto renamed = to.filename().string() != relative.filename().string();
    for (const auto& side : side_names(relative)) {
      const auto from = source_ / relative.parent_path() / side;
      std::error_code error;
      if (!fs::is_regular_file(from, error)) continue;
      const bool by_name = side == relative.filename().string() + ".mime";
      const auto target = to.parent_path() / (by_name && renamed ? to.filename().string() + ".mime" : side);
      // A content id's side file already there is the same object's.
      if (fs::exists(target, error)) fs::remove(from, error);
      else (void)move_file_checked(from, target);
    }
  }

  /// A file that moved under another name: the rows of the content id its bytes are follow it.
  void follow_rows(const fs::path& relative, const fs::path& to, const std::string& digest) {
    const auto at = rows_.find(relative.generic_string());
    if (at == rows_.end()) return;
    const auto new_path = (relative.parent_path() / to.filename()).generic_string();
    for (const auto& cid : at->second) {
      if (lower(cid) == digest) (void)core::put_media_path(store_, cid, new_path);
    }
  }

  void report() {
    if (progress_ && *progress_) (*progress_)(progress_state_);
  }

  core::SqliteStore& store_;
  fs::path source_;
  fs::path target_;
  RowsByPath rows_;
  const MigrateProgressSink* progress_;
  MigrateProgress progress_state_;
  MigrateSummary summary_;
};

/// The source's sub-folders that the move emptied; only empty ones go.
void remove_empty_folders(const fs::path& source) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->is_directory(kind)) folders.push_back(it->path());
  }
  for (const auto& folder : folders) {
    std::error_code ignored;
    fs::remove(folder, ignored);
  }
}

tl::expected<RowsByPath, std::string> index_rows(core::SqliteStore& store) {
  auto rows = core::list_media_paths(store);
  if (!rows) return tl::unexpected("Error building media map: " + rows.error().message);
  return rows_by_path(*rows);
}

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
  auto rows = index_rows(store);
  if (!rows) return tl::unexpected(rows.error());
  fs::create_directories(target, error);
  if (error) return tl::unexpected("Cannot create dir: " + error.message());
  auto summary = MediaFolderMove(store, source, target, std::move(*rows), &progress).run();
  remove_empty_folders(source);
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
  fs::directory_iterator listing(source, error);
  if (error) return tl::unexpected("Cannot read custom dir: " + error.message());
  if (same_folder(source, target)) return MigrateSummary{};
  auto rows = index_rows(store);
  if (!rows) return tl::unexpected(rows.error());
  auto summary = MediaFolderMove(store, source, target, std::move(*rows), nullptr).run();
  remove_empty_folders(source);
  fs::remove(source, error);  // only when empty
  spdlog::info("Media migration to default complete: {} moved, {} skipped, {} errors", summary.moved, summary.skipped,
               summary.errors);
  return summary;
}

}  // namespace corvetail::app
