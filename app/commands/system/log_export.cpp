/*
 * Builds a shareable copy of the account's log. export_log_file reads the whole log, passes it
 * through the log cleaning and then mark_private_folders, and writes the result under the name
 * from exported_log_name. The marking scans the text once from left to right, trying at each
 * possible path start the list that folder_marks prepared.
 */
#include "app/commands/system/log_export.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/program/logging.hpp"
#include "core/util/log_redact.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

/// A byte of a file name: ASCII letters, digits, '.', '_' and '-', and every byte of a
/// character beyond ASCII.
bool is_name_byte(char c) {
  // isalnum is undefined for negative values, which a plain char holds for bytes from 0x80 up
  // where char is signed.
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || c == '.' || c == '_' || c == '-' || byte >= 0x80;
}

// `path` is owned, while `mark` only views one of the header's constants.
struct FolderMark {
  std::string path;
  std::string_view mark;
};

/// Each folder's path as written and as cleaned, the longest first (the data root's first
/// among equals).
std::vector<FolderMark> folder_marks(const PrivateFolders& folders) {
  std::vector<FolderMark> marks;
  const auto add = [&](const std::filesystem::path& folder, std::string_view mark) {
    // Trailing separators go, so "/home/u/" is looked for as "/home/u" and also matches where the
    // text has nothing after it.
    std::string path = folder.lexically_normal().string();
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    if (!folder.is_absolute() || path.size() < 2) return;
    std::string scratch;
    const std::string cleaned(core::redact_log_text(path, scratch));
    marks.push_back({path, mark});
    if (cleaned != path) marks.push_back({cleaned, mark});
  };
  add(folders.data_root, kDataRootMark);
  if (folders.home) add(*folders.home, kHomeMark);
  std::stable_sort(marks.begin(), marks.end(),
                   [](const FolderMark& a, const FolderMark& b) { return a.path.size() > b.path.size(); });
  return marks;
}

}  // namespace

std::string mark_private_folders(std::string_view text, const PrivateFolders& folders) {
  const auto marks = folder_marks(folders);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Every path looked for is absolute: only a separator that no name runs into can begin one.
  for (std::size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) {
    // With "/home/u" as home, "in /home/u/x" matches at 3 and sets `copied` to 10. The slash at 8
    // lies inside the replaced path and the one at 10 follows a name byte, so both are passed over
    // and the result is "in ~/x".
    if (at < copied || (at > 0 && (is_name_byte(text[at - 1]) || is_separator(text[at - 1])))) continue;
    const auto found = std::find_if(marks.begin(), marks.end(), [&](const FolderMark& mark) {
      const auto end = at + mark.path.size();
      // The byte after the match keeps "/home/u" from matching inside "/home/u2". A text that ends
      // too early compares unequal, so text[end] is never read past the end.
      return text.compare(at, mark.path.size(), mark.path) == 0 && (end == text.size() || !is_name_byte(text[end]));
    });
    if (found == marks.end()) continue;
    out.append(text.substr(copied, at - copied)).append(found->mark);
    copied = at + found->path.size();
  }
  return out.append(text.substr(copied));
}

std::string exported_log_name(std::string_view peer_text, const std::tm& local_time) {
  const auto peer = peer_text.size() < 13 ? peer_text : peer_text.substr(peer_text.size() - 8);
  char stamp[32];
  // The stamp takes 15 characters for a four-digit year, well within the buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
  return "corvetail-logs-" + std::string(peer) + "-" + stamp + ".txt";
}

tl::expected<std::filesystem::path, std::string> export_log_file(const std::filesystem::path& account_folder,
                                                                  const PrivateFolders& folders,
                                                                  std::string_view peer_text,
                                                                  const std::optional<std::filesystem::path>& downloads,
                                                                  const std::tm& local_time) {
  const auto log_file = account_folder / kLogFileName;
  std::error_code error;
  // A lookup that itself fails also gives false, so it too is reported as a missing log.
  if (!std::filesystem::exists(log_file, error)) return tl::unexpected(std::string(kLogFileMissing));
  if (!downloads) return tl::unexpected(std::string(kDownloadsMissing));
  std::filesystem::create_directories(*downloads, error);
  if (error) return tl::unexpected(error.message());

  std::ifstream in(log_file, std::ios::binary);
  if (!in) return tl::unexpected(std::string("No se pudo leer el archivo de log"));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cleaning may change how a folder's path reads, which is why folder_marks also lists the
  // cleaned form of each path.
  const std::string text = mark_private_folders(core::prepare_log_export(utf8_lossy(as_bytes(bytes))), folders);

  const auto target = *downloads / exported_log_name(peer_text, local_time);
  // Names differ only by the second, so a second export for the same peer within that second
  // replaces the first.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so the test after it also catches a disk that fills at the
  // last write, as well as a file that never opened.
  out.close();
  if (!out) return tl::unexpected("No se pudo escribir " + target.string());
  return target;
}

}  // namespace corvetail::app
