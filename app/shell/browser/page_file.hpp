#pragma once
// The page's forwarding file: a small page, readable by this user alone, that sends the browser
// on to the page's address with its launch key (page_trust.hpp). The program prints its name in
// place of that address, so whoever reads the terminal, or the command line of a browser it is
// handed to (every user of the machine reads /proc/*/cmdline), learns nothing that opens the page.
// Whoever needs the address itself (a tunnel from another machine) reads it from the file.
//
// The file lives in this user's runtime folder, $XDG_RUNTIME_DIR/corvetail, or, where there is no
// runtime folder fit for secrets (unset, another user's, open to others), in the data folder's
// `run/`; the folder is made 0700 and the file 0600, named for the port. It is rewritten at every
// start and removed as the program ends.
//
//   auto file = PageFile::write(data_root, port, "http://127.0.0.1:41597/#key=…");
//   out << "Interfaz: " << file->url() << '\n';
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::app {

class PageFile {
 public:
  /// Writes the file for `address` (an http:// address of 127.0.0.1); fails with the reason.
  static tl::expected<PageFile, std::string> write(const std::filesystem::path& data_root, std::uint16_t port,
                                                   std::string_view address);

  const std::filesystem::path& path() const { return path_; }
  /// "file://" and the path, percent-encoded where a URL needs it.
  std::string url() const;
  /// Removes the file; nothing when it is gone already.
  void remove() const;

 private:
  explicit PageFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

/// The folder the forwarding files go to for `data_root`, made when missing; fails with the reason
/// when no folder fit for them can be made.
tl::expected<std::filesystem::path, std::string> page_file_folder(const std::filesystem::path& data_root);

}  // namespace corvetail::app
