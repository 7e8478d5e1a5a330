#include "app/thumbnails/video_decode.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "app/thumbnails/decode_gate.hpp"
#include "app/thumbnails/jpeg_encode.hpp"
#include "app/thumbnails/libav_frames.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace corvetail::app {
namespace {

using Ticks = std::int64_t;  // 100 ns units
constexpr Ticks kTicksPerSecond = 10'000'000;
constexpr Ticks kTicksPerMillisecond = 10'000;
constexpr AVRational kTickBase{1, static_cast<int>(kTicksPerSecond)};
// Packets of the video stream read after the seek: long videos cost no more than short ones.
constexpr int kMaxPacketsRead = 90;
constexpr int kIoBufferSize = 64 * 1024;
// The containers of the videos the node sends and receives; a file of any other kind (a
// playlist or a concatenation script among them, which would make libav open other files or
// addresses) is not opened.
constexpr const char* kVideoContainers = "mov,mp4,matroska,webm,avi,flv,asf";
// The largest picture the highest levels of H.264, HEVC, VP9 and AV1 allow (8192 × 4352): a
// frame declared larger comes from no real camera or encoder, and is refused before the
// decoder allocates it, so that a few bytes cannot ask for gigabytes.
constexpr std::int64_t kMaxFramePixels = std::int64_t{8192} * 4352;

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct VideoCodecDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct VideoPacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

/// The read position of a callback reader over `VideoBytes`.
struct Cursor {
  VideoBytes* bytes;
  std::uint64_t position = 0;
};

int read_callback(void* opaque, std::uint8_t* buffer, int size) {
  auto& cursor = *static_cast<Cursor*>(opaque);
  auto read = cursor.bytes->read_at(cursor.position, {buffer, static_cast<std::size_t>(size)});
  if (!read) {
    spdlog::debug("[THUMB] video read at {} failed: {}", cursor.position, read.error());
    return AVERROR(EIO);
  }
  if (*read == 0) return AVERROR_EOF;
  cursor.position += *read;
  return static_cast<int>(*read);
}

std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence) {
  auto& cursor = *static_cast<Cursor*>(opaque);
  const auto size = static_cast<std::int64_t>(cursor.bytes->size());
  std::int64_t to = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<std::int64_t>(cursor.position) + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (to < 0) return AVERROR(EINVAL);
  cursor.position = static_cast<std::uint64_t>(to);
  return to;
}

std::string failed(std::string_view step, int code) { return std::string(step) + ": " + libav_error_text(code); }

/// An open video: its container, the first video stream and that stream's decoder. The
/// members are released in reverse order: decoder, container, then the callback reader.
struct OpenVideo {
  Cursor cursor{nullptr};
  std::unique_ptr<AVIOContext, IoDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  AVStream* stream = nullptr;
  std::unique_ptr<AVCodecContext, VideoCodecDeleter> decoder;
};

tl::expected<void, std::string> open_container(OpenVideo& video, const VideoInput& input) {
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return tl::unexpected(failed("open the video", AVERROR(ENOMEM)));
  if (input.bytes != nullptr) {
    video.cursor.bytes = input.bytes;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    AVIOContext* io = buffer == nullptr ? nullptr
                                        : avio_alloc_context(buffer, kIoBufferSize, 0, &video.cursor, read_callback,
                                                             nullptr, seek_callback);
    if (io == nullptr) {
      av_free(buffer);
      avformat_free_context(format);
      return tl::unexpected(failed("open the video", AVERROR(ENOMEM)));
    }
    video.io.reset(io);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kVideoContainers, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = input.bytes != nullptr ? std::string() : input.path.string();
  const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);  // frees `format` on failure
  av_dict_free(&options);
  if (opened < 0) return tl::unexpected(failed("open the video", opened));
  video.format.reset(format);
  // Reading the streams decodes a few frames too, with decoders of its own.
  std::vector<AVDictionary*> decoder_options(format->nb_streams, nullptr);
  for (auto& stream_options : decoder_options) av_dict_set_int(&stream_options, "max_pixels", kMaxFramePixels, 0);
  const int found = avformat_find_stream_info(format, decoder_options.data());
  for (auto& stream_options : decoder_options) av_dict_free(&stream_options);
  if (found < 0) return tl::unexpected(failed("read the streams", found));
  return {};
}

tl::expected<void, std::string> open_first_video_stream(OpenVideo& video) {
  AVFormatContext& format = *video.format;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    AVStream* stream = format.streams[i];
    const bool is_video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                          (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
    if (is_video && video.stream == nullptr) {
      video.stream = stream;
    } else {
      stream->discard = AVDISCARD_ALL;  // only the first video stream is read
    }
  }
  if (video.stream == nullptr) return tl::unexpected(std::string("select the video stream: the file has none"));
  const AVCodecParameters& declared = *video.stream->codecpar;
  if (std::int64_t{declared.width} * declared.height > kMaxFramePixels) {
    return tl::unexpected(fmt::format("select the video stream: frames of {}x{} are too large", declared.width,
                                      declared.height));
  }
  const AVCodec* codec = avcodec_find_decoder(video.stream->codecpar->codec_id);
  if (codec == nullptr) return tl::unexpected(failed("open the decoder", AVERROR_DECODER_NOT_FOUND));
  video.decoder.reset(avcodec_alloc_context3(codec));
  if (!video.decoder) return tl::unexpected(failed("open the decoder", AVERROR(ENOMEM)));
  int result = avcodec_parameters_to_context(video.decoder.get(), video.stream->codecpar);
  // A stream may declare one size in its container and another in its own headers.
  video.decoder->max_pixels = kMaxFramePixels;
  if (result >= 0) result = avcodec_open2(video.decoder.get(), codec, nullptr);
  if (result < 0) return tl::unexpected(failed("open the decoder", result));
  return {};
}

/// The declared clockwise rotation in degrees, 0 when none is declared.
int declared_rotation(const AVStream& stream) {
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  // libav gives the counter-clockwise angle that makes the picture upright.
  const double angle = -av_display_rotation_get(matrix);
  if (std::isnan(angle)) return 0;
  return static_cast<int>(((std::lround(angle) % 360) + 360) % 360);
}

std::optional<Ticks> duration_of(const AVFormatContext& format, const AVStream& stream) {
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    return av_rescale_q(format.duration, AVRational{1, AV_TIME_BASE}, kTickBase);
  }
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    return av_rescale_q(stream.duration, stream.time_base, kTickBase);
  }
  return std::nullopt;
}

/// Keeps the latest decoded frame, until one reaches the target time.
class FrameKeeper {
 public:
  FrameKeeper(const AVStream& stream, Ticks target) : stream_(stream), target_(target) {}

  /// Takes every frame the decoder has ready; true once one is at or after the target.
  bool take_ready(AVCodecContext& decoder) {
    for (;;) {
      FramePtr frame(av_frame_alloc());
      if (!frame || avcodec_receive_frame(&decoder, frame.get()) < 0) return false;
      const std::int64_t shown = frame->best_effort_timestamp;
      kept_ = std::move(frame);
      if (shown != AV_NOPTS_VALUE && ticks_of(shown) >= target_) return true;
    }
  }
  FramePtr release() { return std::move(kept_); }

 private:
  Ticks ticks_of(std::int64_t timestamp) const {
    const std::int64_t start = stream_.start_time != AV_NOPTS_VALUE ? stream_.start_time : 0;
    return av_rescale_q(timestamp - start, stream_.time_base, kTickBase);
  }

  const AVStream& stream_;
  Ticks target_;
  FramePtr kept_;
};

/// The first frame shown at or after `target`, or the last one decoded before the reading
/// stopped (end of the file, or the packet limit); none when nothing decoded.
tl::expected<FramePtr, std::string> grab_frame(OpenVideo& video, Ticks target) {
  AVStream& stream = *video.stream;
  const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
  // Lands on the key frame at or before the target; a failed seek reads on from where it is.
  (void)av_seek_frame(video.format.get(), stream.index, start + av_rescale_q(target, kTickBase, stream.time_base),
                      AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(video.decoder.get());
  FrameKeeper keeper(stream, target);
  std::unique_ptr<AVPacket, VideoPacketDeleter> packet(av_packet_alloc());
  if (!packet) return tl::unexpected(failed("read a frame", AVERROR(ENOMEM)));
  for (int read = 0; read < kMaxPacketsRead;) {
    const int result = av_read_frame(video.format.get(), packet.get());
    if (result == AVERROR_EOF) break;
    if (result < 0) return tl::unexpected(failed("read a frame", result));
    if (packet->stream_index == stream.index) {
      ++read;
      // A damaged packet is passed over, as the decoder's own concealment would.
      (void)avcodec_send_packet(video.decoder.get(), packet.get());
    }
    av_packet_unref(packet.get());
    if (keeper.take_ready(*video.decoder)) return keeper.release();
  }
  // The frames the decoder still holds back (reordering, threads) come out at the end.
  (void)avcodec_send_packet(video.decoder.get(), nullptr);
  keeper.take_ready(*video.decoder);
  return keeper.release();
}

struct DecodedFrame {
  Picture picture;  // already reduced, not yet turned
  PictureSize frame_size;
  int rotation = 0;
};

tl::expected<DecodedFrame, std::string> decode_frame(const VideoInput& input, std::uint32_t side) {
  OpenVideo video;
  if (auto opened = open_container(video, input); !opened) return tl::unexpected(opened.error());
  if (auto opened = open_first_video_stream(video); !opened) return tl::unexpected(opened.error());
  const int rotation = declared_rotation(*video.stream);
  const Ticks target = thumbnail_frame_time(duration_of(*video.format, *video.stream));
  auto frame = grab_frame(video, target);
  if (frame && !*frame) frame = grab_frame(video, 0);
  if (!frame) return tl::unexpected(frame.error());
  if (!*frame) return tl::unexpected(std::string("no frame could be decoded"));
  const AVFrame& decoded = **frame;
  if (decoded.width <= 0 || decoded.height <= 0) return tl::unexpected(std::string("the video reports an empty frame"));
  const PictureSize frame_size{static_cast<std::uint32_t>(decoded.width), static_cast<std::uint32_t>(decoded.height)};
  // The reduction is done before the turn, at the turned-back size of the final thumbnail.
  const unsigned turns = quarter_turns(rotation);
  const PictureSize reduced = turned(fit_without_enlarging(turned(frame_size, turns), side), turns);
  auto picture = scaled_picture(decoded, reduced, false);
  if (!picture) return tl::unexpected(std::string("convert the frame to RGB: libav refused the frame"));
  return DecodedFrame{std::move(*picture), frame_size, rotation};
}

std::int64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

std::int64_t thumbnail_frame_time(std::optional<std::int64_t> duration) {
  if (!duration || *duration < kTicksPerMillisecond) return kTicksPerSecond;
  return std::min(*duration / kTicksPerMillisecond * (kTicksPerMillisecond / 2), kTicksPerSecond);
}

tl::expected<Bytes, std::string> decode_video_thumbnail(const VideoInput& input, std::string_view label,
                                                        std::uint32_t side, std::uint8_t quality) {
  route_libav_log();
  const auto pass = video_decode_gate().enter();
  const auto started = std::chrono::steady_clock::now();
  auto frame = decode_frame(input, side);
  if (!frame) return tl::unexpected(frame.error());
  const auto decode_ms = whole_milliseconds(std::chrono::steady_clock::now() - started);
  auto jpeg = encode_jpeg(turn_clockwise(frame->picture, quarter_turns(frame->rotation)), quality);
  if (!jpeg) return tl::unexpected("JPEG: " + jpeg.error());
  spdlog::info("Video thumbnail generated (libav, {}px q{}): {} — frame {}x{} rot {}, {} bytes, decode {} ms, total {} ms",
               side, quality, label, frame->frame_size.width, frame->frame_size.height, frame->rotation, jpeg->size(),
               decode_ms, whole_milliseconds(std::chrono::steady_clock::now() - started));
  return std::move(*jpeg);
}

}  // namespace corvetail::app
