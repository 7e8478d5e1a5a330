#pragma once
// One encrypted media fragment written under a fragment folder, as a node in the Lethe role
// keeps what other nodes hand it: root / <first two characters of the id, made small, or "_"> /
// <id>, next to "<id>.mime" holding its MIME type. The bytes go to a temporary file of this
// write's own, are flushed and renamed into place, so a reader never sees a half-written
// fragment and two writes of one id never mix their bytes.
//
//   auto path = write_fragment(lethe_root, id, bytes, "video/mp4");
//
// A fragment fetched in pieces lands the same way without ever being whole in memory: its
// pieces are appended to the temporary file and hashed on the way, and only a fragment whose
// digest the caller accepted is renamed into place.
//
//   auto landing = FragmentLanding::open(lethe_root, id);
//   landing->append(piece);   ...   if (landing->hex_digest() == id) landing->land("video/mp4");
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/atomic_file.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kDefaultFragmentMime = "application/octet-stream";

/// The folder of an id under the root: its first two characters made small, "_" for shorter ids.
std::string fragment_folder_name(std::string_view id);

std::filesystem::path fragment_mime_path(const std::filesystem::path& root, std::string_view id);

/// The fragment's path once written; the error names the step that failed. An id that is not
/// a safe media name (media_names.hpp) never touches the disk.
Result<std::filesystem::path> write_fragment(const std::filesystem::path& root, std::string_view id, ByteView bytes,
                                             const std::optional<std::string>& mime);

class Sha256;

/// A fragment on its way to the root: a temporary file of its own beside the fragment's place,
/// removed when the landing is dropped before `land`.
class FragmentLanding {
 public:
  /// Refuses an unsafe id before touching the disk; the error names the step that failed.
  static Result<std::unique_ptr<FragmentLanding>> open(const std::filesystem::path& root, std::string_view id);
  FragmentLanding(const FragmentLanding&) = delete;
  FragmentLanding& operator=(const FragmentLanding&) = delete;
  ~FragmentLanding();

  Result<void> append(ByteView piece);
  std::uint64_t size() const { return size_; }
  /// The SHA-256 of everything appended, lower-case hex; computed once, after the last append.
  const std::string& hex_digest();
  /// Flushes the file, renames it into place and writes its MIME sidecar.
  Result<std::filesystem::path> land(const std::optional<std::string>& mime);

 private:
  FragmentLanding(std::filesystem::path root, std::string id, std::filesystem::path temporary, PrivateFileAppender file);

  std::filesystem::path root_;
  std::string id_;
  std::filesystem::path temporary_;
  PrivateFileAppender file_;
  std::unique_ptr<Sha256> hash_;
  std::optional<std::string> digest_;
  std::uint64_t size_ = 0;
  bool landed_ = false;
};

}  // namespace corvetail::core
