#pragma once
// Showing a file or folder in the user's file manager, never opening the file itself: the
// desktop's file manager is asked over D-Bus ("org.freedesktop.FileManager1", ShowItems for a
// file, ShowFolders for a folder) when a session bus is there, else the folder (a file's own
// folder) is opened with "xdg-open". Nothing runs through a shell. Blocks for the D-Bus call
// (at most a few seconds): callers run it on the blocking-work pool.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace corvetail::app {

/// Fails with the sentence for the user when the path does not exist or nothing could show it.
tl::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path);

}  // namespace corvetail::app
