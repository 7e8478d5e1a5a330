#pragma once
// Files picked in the browser's chooser reach the node through the interface server: each is
// streamed into a folder of the account that only the user can open (mode 0700), every upload
// in a subfolder of its own so that equal names never meet, and its path is granted to the send
// command. A staged file is removed once its send ends, and the whole folder at every start.
//
//   auto staged = staging.open("verano.jpeg");        // write the body through staged->write
//   auto path = staging.finish(std::move(*staged));   // granted: the page may now send it
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/state/media/granted_paths.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The staging folder inside an account folder.
std::filesystem::path upload_staging_folder(const std::filesystem::path& account_folder);

/// One upload being written. Closing it without `finish` removes what was written.
class StagedUpload {
 public:
  StagedUpload(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  StagedUpload(StagedUpload&& other) noexcept;
  StagedUpload& operator=(StagedUpload&&) = delete;
  ~StagedUpload();

  /// False (with nothing more to do than drop the upload) when the disk refuses the bytes.
  bool write(ByteView bytes);
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class UploadStaging;
  std::filesystem::path path_;
  int fd_ = -1;
};

class UploadStaging {
 public:
  UploadStaging(std::filesystem::path folder, std::shared_ptr<GrantedPaths> grants)
      : folder_(std::move(folder)), grants_(std::move(grants)) {}

  /// Removes what an earlier launch left and makes the folder again, mode 0700.
  void reset() const;
  /// A new file named after the last component of `name` ("file" when it has none usable). A
  /// refusal is the reason the page shows, in Spanish ("el disco de la carpeta de datos está
  /// lleno"); the system's own text is logged.
  tl::expected<StagedUpload, std::string> open(std::string_view name) const;
  /// Closes the file and grants its path; the path, or the reason of a failed close as `open`'s.
  tl::expected<std::filesystem::path, std::string> finish(StagedUpload upload) const;

 private:
  std::filesystem::path folder_;
  std::shared_ptr<GrantedPaths> grants_;
};

/// When `path` is a staged upload of the account: removes it with its subfolder and revokes its
/// grant. Anything else is left alone.
void discard_staged_upload(const std::filesystem::path& account_folder, const std::filesystem::path& path,
                           GrantedPaths& grants);

}  // namespace corvetail::app
