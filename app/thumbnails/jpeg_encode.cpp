/*
 * Compresses a packed grey or RGB picture to a JPEG in memory with libjpeg-turbo. The pixels are
 * checked against the size first, because the encoder is told only width, height and pitch and
 * would read past a short buffer. The result is copied into `Bytes`, and turbojpeg's own buffer is
 * released on return.
 */
#include "app/thumbnails/jpeg_encode.hpp"

#include <turbojpeg.h>

#include <memory>

namespace corvetail::app {
namespace {

struct EncoderHandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
// The encoder allocates its output with turbojpeg's allocator, so it goes back through tjFree.
struct BufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

tl::expected<Bytes, std::string> encode_jpeg(const Picture& picture, std::uint8_t quality) {
  const bool grey = picture.channels == 1;
  const std::size_t expected = std::size_t{picture.size.width} * picture.size.height * picture.channels;
  if ((picture.channels != 1 && picture.channels != 3) || picture.pixels.size() != expected || expected == 0) {
    return tl::unexpected(std::string("the picture's pixels do not match its size"));
  }
  std::unique_ptr<void, EncoderHandleDeleter> handle(tjInitCompress());
  if (!handle) return tl::unexpected(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;  // grown by the encoder as it writes
  unsigned long size = 0;
  const int failed = tjCompress2(handle.get(), picture.pixels.data(), static_cast<int>(picture.size.width),
                                 static_cast<int>(picture.size.width * picture.channels),
                                 static_cast<int>(picture.size.height), grey ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                                 grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
  // Owned before the result is looked at, so a buffer left by a failed compression is freed too.
  std::unique_ptr<unsigned char, BufferDeleter> owned(buffer);
  if (failed != 0) return tl::unexpected(std::string(tjGetErrorStr2(handle.get())));
  return Bytes(buffer, buffer + size);
}

}  // namespace corvetail::app
