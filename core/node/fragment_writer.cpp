#include "core/node/fragment_writer.hpp"

#include <atomic>
#include <system_error>

#include "core/platform/atomic_file.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// A temporary name no other write of this process uses, so concurrent writes of one id never
/// write into the same file.
fs::path own_temporary(const fs::path& target) {
  static std::atomic<std::uint64_t> next{0};
  return fs::path(target.string() + "." + std::to_string(next.fetch_add(1)) + ".part");
}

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
  if (id.size() < 2) return "_";
  return {lower_ascii(id[0]), lower_ascii(id[1])};
}

fs::path fragment_mime_path(const fs::path& root, std::string_view id) {
  return root / fragment_folder_name(id) / (std::string(id) + ".mime");
}

Result<fs::path> write_fragment(const fs::path& root, std::string_view id, ByteView bytes,
                                const std::optional<std::string>& mime) {
  if (!is_safe_media_name(id)) return fail("identificador de fragmento no válido");
  const fs::path folder = root / fragment_folder_name(id);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Failed to create lethe dir " + folder.string() + ": " + error.message());
  const fs::path target = folder / std::string(id);
  if (auto written = write_then_rename(target, bytes, "Failed to write", true); !written) return tl::unexpected(written.error());
  const std::string type = mime.value_or(kDefaultFragmentMime);
  const ByteView type_bytes(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
  if (auto side = write_then_rename(fragment_mime_path(root, id), type_bytes, "Failed to write mime sidecar", false);
      !side) {
    return tl::unexpected(side.error());
  }
  return target;
}

}  // namespace corvetail::core
