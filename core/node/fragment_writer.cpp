/*
 * Whether a fragment arrives whole or in pieces, its id is checked and its folder made first; then
 * the bytes go to a temporary name beside the target, which is renamed, and the MIME sidecar is
 * written last. The sidecar passes through the same write-then-rename helper as a whole fragment.
 * A landing is driven in the order open, append, hex_digest, land; `land` does not compare the
 * digest with the id, so that decision must be taken before calling it.
 */
#include "core/node/fragment_writer.hpp"

#include <atomic>
#include <system_error>

#include "core/crypto/sha256.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/util/media_names.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// A temporary name no other write of this process uses, so concurrent writes of one id never
/// write into the same file.
fs::path own_temporary(const fs::path& target) {
  // The counter is shared by the whole process and starts again at 0 with each run: the first
  // write of "ab12" uses "ab12.0.part". Appending to the target's own path keeps both names in one
  // folder, so the rename does not cross filesystems.
  static std::atomic<std::uint64_t> next{0};
  return fs::path(target.string() + "." + std::to_string(next.fetch_add(1)) + ".part");
}

// `report_rename` only chooses the error text: when true, errors name the temporary file; when
// false, they name just the target.
Result<void> write_then_rename(const fs::path& target, ByteView bytes, const char* write_failure,
                               bool report_rename) {
  const auto temporary = own_temporary(target);
  if (auto written = write_private_file(temporary, bytes); !written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(std::string(write_failure) + " " + (report_rename ? temporary : target).string() + ": " +
                written.error().message);
  }
  if (auto renamed = replace_file(temporary, target); !renamed) {
    if (!report_rename) return fail(std::string(write_failure) + " " + target.string() + ": " + renamed.error().message);
    return fail("Failed to rename " + temporary.string() + " → " + target.string() + ": " + renamed.error().message);
  }
  return {};
}

}  // namespace

std::string fragment_folder_name(std::string_view id) {
  // Guards the two index reads below: "a" gives "_", while "ABcd" gives "ab".
  if (id.size() < 2) return "_";
  return {lower_ascii(id[0]), lower_ascii(id[1])};
}

fs::path fragment_mime_path(const fs::path& root, std::string_view id) {
  return root / fragment_folder_name(id) / (std::string(id) + ".mime");
}

Result<fs::path> fragment_folder(const fs::path& root, std::string_view id) {
  // The id becomes part of a file name, so it is checked before any path is built from it.
  if (!is_safe_media_name(id)) return fail("identificador de fragmento no válido");
  const fs::path folder = root / fragment_folder_name(id);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Failed to create lethe dir " + folder.string() + ": " + error.message());
  return folder;
}

Result<void> write_mime_sidecar(const fs::path& root, std::string_view id, const std::optional<std::string>& mime) {
  // Only an absent type gets the default; a present but empty string is written as it is.
  const std::string type = mime.value_or(kDefaultFragmentMime);
  const ByteView type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
  return write_then_rename(fragment_mime_path(root, id), type_bytes, "Failed to write mime sidecar", false);
}

Result<fs::path> write_fragment(const fs::path& root, std::string_view id, ByteView bytes,
                                const std::optional<std::string>& mime) {
  auto folder = fragment_folder(root, id);
  if (!folder) return tl::unexpected(folder.error());
  const fs::path target = *folder / std::string(id);
  if (auto written = write_then_rename(target, bytes, "Failed to write", true); !written) return tl::unexpected(written.error());
  // The fragment is already in place here, so an error from this step does not mean that it is
  // absent.
  if (auto side = write_mime_sidecar(root, id, mime); !side) return tl::unexpected(side.error());
  return target;
}

Result<std::unique_ptr<FragmentLanding>> FragmentLanding::open(const fs::path& root, std::string_view id) {
  auto folder = fragment_folder(root, id);
  if (!folder) return tl::unexpected(folder.error());
  auto temporary = own_temporary(*folder / std::string(id));
  auto file = PrivateFileAppender::create(temporary);
  if (!file) return fail("Failed to write " + temporary.string() + ": " + file.error().message);
  return std::unique_ptr<FragmentLanding>(
      new FragmentLanding(root, std::string(id), std::move(temporary), std::move(*file)));
}

FragmentLanding::FragmentLanding(fs::path root, std::string id, fs::path temporary, PrivateFileAppender file)
    : root_(std::move(root)), id_(std::move(id)), temporary_(std::move(temporary)), file_(std::move(file)),
      hash_(std::make_unique<Sha256>()) {}

// Defined here because the header only declares Sha256, and destroying `hash_` needs the complete
// type.
FragmentLanding::~FragmentLanding() {
  if (landed_) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

Result<void> FragmentLanding::append(ByteView piece) {
  if (auto written = file_.append(piece); !written) return fail("Failed to write " + written.error().message);
  // Hash and size advance only after the file took the piece, so both describe bytes that were
  // accepted.
  hash_->update(piece);
  size_ += piece.size();
  return {};
}

const std::string& FragmentLanding::hex_digest() {
  // Finishing ends the hash, so the result is kept and later calls return the same string.
  if (!digest_) {
    const auto digest = hash_->finish();
    digest_ = hex_encode(ByteView(digest.data(), digest.size()));
  }
  return *digest_;
}

Result<fs::path> FragmentLanding::land(const std::optional<std::string>& mime) {
  if (auto flushed = file_.finish(); !flushed) return fail("Failed to write " + flushed.error().message);
  const fs::path target = root_ / fragment_folder_name(id_) / id_;
  if (auto renamed = replace_file(temporary_, target); !renamed) {
    return fail("Failed to rename " + temporary_.string() + " → " + target.string() + ": " + renamed.error().message);
  }
  // Set before the sidecar is written: the temporary name is gone after the rename, whatever the
  // sidecar does.
  landed_ = true;
  if (auto side = write_mime_sidecar(root_, id_, mime); !side) return tl::unexpected(side.error());
  return target;
}

}  // namespace corvetail::core
