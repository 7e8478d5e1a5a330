#pragma once
// Watches folders (inotify, not recursive) for files created or moved in while a test runs.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvetail::app::testing {

class FolderWatch {
 public:
  FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  /// False when the folder cannot be watched. `with_folders`: new sub-folders count too.
  bool watch(const std::filesystem::path& folder, bool with_folders = true) {
    const int id = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (id < 0) return false;
    watches_.push_back({id, folder, with_folders});
    return true;
  }

  /// The files (and folders, where asked) that appeared since the last call.
  std::vector<std::string> appeared() {
    std::vector<std::string> found;
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        for (const auto& watched : watches_) {
          const bool is_folder = (event->mask & IN_ISDIR) != 0;
          if (watched.id == event->wd && event->len > 0 && (!is_folder || watched.with_folders)) {
            found.push_back((watched.folder / event->name).string());
          }
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return found;
  }

 private:
  struct Watched {
    int id;
    std::filesystem::path folder;
    bool with_folders;
  };
  int fd_;
  std::vector<Watched> watches_;
};

}  // namespace corvetail::app::testing
