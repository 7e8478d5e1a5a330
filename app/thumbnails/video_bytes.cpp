/*
 * Serves ranges of a video's plain bytes, either copied from memory or read from a sealed file and
 * decrypted. Both readers clamp a request to what is left and may return less than the buffer
 * holds, so a caller moves on by the returned count and stops at 0.
 */
#include "app/thumbnails/video_bytes.hpp"

#include <algorithm>

#include "core/crypto/media_object.hpp"
#include "core/media/media_paths.hpp"

namespace corvetail::app {

tl::expected<std::size_t, std::string> MemoryVideoBytes::read_at(std::uint64_t offset,
                                                                  std::span<std::uint8_t> buffer) {
  // Checked before the subtraction below, which is unsigned and would wrap for an offset past the
  // end.
  if (offset >= bytes_.size()) return 0;
  const auto count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
  return static_cast<std::size_t>(count);
}

tl::expected<SealedVideoFile, std::string> SealedVideoFile::open(std::filesystem::path path, std::string key_text) {
  if (!core::parse_media_key(key_text)) return tl::unexpected(std::string("the media key is malformed"));
  std::error_code error;
  const std::uint64_t sealed_size = std::filesystem::file_size(path, error);
  if (error) return tl::unexpected(error.message());
  // Without this the subtraction of the tag size below would wrap to a huge plain size.
  if (sealed_size < core::kMediaTagSize) return tl::unexpected(std::string("the sealed file is shorter than its tag"));
  return SealedVideoFile(std::move(path), std::move(key_text), sealed_size - core::kMediaTagSize);
}

tl::expected<std::size_t, std::string> SealedVideoFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset >= plain_size_) return 0;
  // The tag after the plaintext is never handed out.
  const auto wanted = std::min<std::uint64_t>({buffer.size(), plain_size_ - offset, core::kMediaRangeMax});
  // The tag is at the end, so a plain offset is also the file offset.
  auto sealed = core::read_file_range(path_, offset, static_cast<std::uint32_t>(wanted));
  if (!sealed) return tl::unexpected(sealed.error().message);
  // Decrypts inside `sealed`, which holds plaintext from here on; the offset tells the cipher
  // where in the object the range begins.
  if (auto opened = core::decrypt_media_range(*sealed, key_text_, offset); !opened) {
    return tl::unexpected(std::string("the range lies beyond the cipher's reach"));
  }
  std::copy(sealed->begin(), sealed->end(), buffer.begin());
  return sealed->size();
}

}  // namespace corvetail::app
