#include "app/thumbnails/image_decode.hpp"

#include <algorithm>
#include <cstring>

#include "app/thumbnails/decode_gate.hpp"
#include "app/thumbnails/jpeg_decode.hpp"
#include "app/thumbnails/picture_header.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace corvetail::app {
namespace {

constexpr std::int64_t kDecodedPictureMax = std::int64_t{512} << 20;
// The pixel limit is read from the picture's own header before any decoder starts, and given
// to the decoders too, for the headers that one does not read (or that lie). Deeper pixels
// (16-bit samples, 8 bytes a pixel) are also held to the bytes of their frame, checked before
// it is allocated.
constexpr auto kMaxPixels = static_cast<std::int64_t>(kPictureMaxPixels);

bool starts_with(ByteView bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

/// The decoder for the picture's signature, or none for any other bytes.
AVCodecID codec_of(ByteView bytes) {
  if (starts_with(bytes, "\xFF\xD8\xFF")) return AV_CODEC_ID_MJPEG;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return AV_CODEC_ID_PNG;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return AV_CODEC_ID_GIF;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return AV_CODEC_ID_WEBP;
  if (starts_with(bytes, "BM") && bytes.size() >= 14) return AV_CODEC_ID_BMP;
  return AV_CODEC_ID_NONE;
}

struct CodecDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Every frame a decoder asks for passes here before any of its pixels is written.
int bounded_frame_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, 1);
  if (bytes < 0 || bytes > kDecodedPictureMax) return AVERROR(ENOMEM);
  return avcodec_default_get_buffer2(context, frame, flags);
}

}  // namespace

std::optional<DecodedImage> DecodedImage::decode(ByteView bytes, std::uint32_t side) {
  route_libav_log();
  const AVCodecID id = codec_of(bytes);
  if (id == AV_CODEC_ID_NONE) return std::nullopt;
  if (auto declared = declared_picture_size(bytes); declared && exceeds_pixel_limit(*declared)) return std::nullopt;
  auto pass = picture_decode_gate().enter();
  // libav reads what turbojpeg does not (CMYK, 12-bit samples) and has the last word on
  // damaged bytes.
  if (id == AV_CODEC_ID_MJPEG) {
    if (auto jpeg = decode_jpeg_reduced(bytes, side, kMaxPixels)) {
      return DecodedImage(std::move(jpeg->frame), jpeg->full, std::move(pass));
    }
  }
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr || bytes.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return std::nullopt;
  }
  std::unique_ptr<AVCodecContext, CodecDeleter> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!context || !packet || !frame) return std::nullopt;
  context->max_pixels = kMaxPixels;
  context->get_buffer2 = bounded_frame_buffer;
  context->thread_count = 1;
  // A damaged picture is refused rather than shown with the decoder's concealment.
  context->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
  // The whole file is one packet: each of these decoders reads its own container.
  if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), packet->data);
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return std::nullopt;
  (void)avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0) return std::nullopt;
  if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) return std::nullopt;
  if (frame->width <= 0 || frame->height <= 0) return std::nullopt;
  const PictureSize full{static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height)};
  return DecodedImage(std::move(frame), full, std::move(pass));
}

bool DecodedImage::recognises(ByteView head) { return codec_of(head) != AV_CODEC_ID_NONE; }

PictureSize DecodedImage::size() const { return full_; }

bool DecodedImage::grey() const { return is_grey_frame(*frame_); }

std::optional<Picture> DecodedImage::scaled(PictureSize size) const { return scaled_picture(*frame_, size, grey()); }

}  // namespace corvetail::app
