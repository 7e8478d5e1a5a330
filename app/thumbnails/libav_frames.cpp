#include "app/thumbnails/libav_frames.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace corvetail::app {
namespace {

void log_to_spdlog(void*, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  std::string_view text(line);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty()) spdlog::debug("[LIBAV] {}", text);
}

constexpr std::size_t kScaleAlign = 64;

struct ScalerDeleter {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

}  // namespace

void FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

std::string libav_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void route_libav_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(log_to_spdlog);
  });
}

bool is_grey_frame(const AVFrame& frame) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (format == nullptr) return false;
  const bool colour_kind = (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
  const int colour_components = format->nb_components - ((format->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 1 : 0);
  return !colour_kind && colour_components == 1;
}

std::optional<Picture> scaled_picture(const AVFrame& frame, PictureSize size, bool grey) {
  if (frame.width <= 0 || frame.height <= 0 || size.width == 0 || size.height == 0) return std::nullopt;
  const AVPixelFormat target = grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
  std::unique_ptr<SwsContext, ScalerDeleter> scaler(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), static_cast<int>(size.width),
                     static_cast<int>(size.height), target, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  Picture picture{size, grey ? 1u : 3u, {}};
  // swscale's vector code writes whole blocks, past the end of a row whose width is not a
  // multiple of them: it scales into rows aligned with room to spare, then the rows are packed.
  const std::size_t row = std::size_t{size.width} * picture.channels;
  const std::size_t stride = (row + kScaleAlign - 1) / kScaleAlign * kScaleAlign;
  Bytes padded(stride * size.height + kScaleAlign);
  std::uint8_t* planes[4] = {padded.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  const int rows = sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  if (rows != static_cast<int>(size.height)) return std::nullopt;
  // The rows are packed in place, front to back (none moves later than it was), so that a
  // picture kept at its own size takes no second copy of itself.
  for (std::size_t y = 1; y < size.height; ++y) std::memmove(padded.data() + y * row, padded.data() + y * stride, row);
  padded.resize(row * size.height);
  picture.pixels = std::move(padded);
  return picture;
}

}  // namespace corvetail::app
