#include "app/thumbnails/image_decode.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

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

using Kind = DecodeRefusal::Kind;

constexpr std::int64_t kDecodedPictureMax = std::int64_t{512} << 20;
constexpr auto kMaxPixels = static_cast<std::int64_t>(kPictureMaxPixels);
// The widest alignment of libav's vector code, in pixels of a row.
constexpr int kRowAlign = 64;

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

// libav holds a frame to its pixel limit with the frame's width rounded up to 64 pixels: given
// our limit as it is, it would refuse pictures just under it (8660 × 5771 counts as 8704 ×
// 5771). Its limit is the declared picture so counted; the exact count is made on the frame.
std::int64_t libav_pixel_limit(const std::optional<PictureSize>& declared) {
  if (!declared) return kMaxPixels;
  const std::int64_t padded_width = (std::int64_t{declared->width} + kRowAlign - 1) / kRowAlign * kRowAlign;
  return std::max(kMaxPixels, padded_width * declared->height);
}

// Every frame a decoder asks for passes here before any of its pixels is written; a refusal
// is left in the context's `opaque` for the decoding to report.
int bounded_frame_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto& refusal = *static_cast<std::optional<DecodeRefusal>*>(context->opaque);
  const PictureSize size{static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height)};
  if (std::int64_t{frame->width} * frame->height > kMaxPixels) {
    refusal = DecodeRefusal{Kind::kTooManyPixels, size};
    return AVERROR(EINVAL);
  }
  const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, 1);
  if (bytes < 0 || bytes > kDecodedPictureMax) {
    refusal = DecodeRefusal{Kind::kTooMuchMemory, size};
    return AVERROR(ENOMEM);
  }
  return avcodec_default_get_buffer2(context, frame, flags);
}

}  // namespace

tl::expected<DecodedImage, DecodeRefusal> DecodedImage::decode(ByteView bytes, std::uint32_t side) {
  route_libav_log();
  const AVCodecID id = codec_of(bytes);
  if (id == AV_CODEC_ID_NONE) return tl::unexpected(DecodeRefusal{});
  // Over the limit only a JPEG that turbojpeg decodes reduced to within it may pass; the
  // others are refused from their header before any decoder starts.
  const auto declared = declared_picture_size(bytes);
  const bool over = declared && exceeds_pixel_limit(*declared);
  const DecodeRefusal too_many{Kind::kTooManyPixels, declared.value_or(PictureSize{})};
  if (over && (id != AV_CODEC_ID_MJPEG || jpeg_held_pixels(bytes, *declared, side) > kPictureMaxPixels)) {
    return tl::unexpected(too_many);
  }
  auto pass = picture_decode_gate().enter();
  // libav reads what turbojpeg does not (CMYK, 12-bit samples) and has the last word on
  // damaged bytes, but it decodes the whole picture.
  if (id == AV_CODEC_ID_MJPEG) {
    if (auto jpeg = decode_jpeg_reduced(bytes, side, kPictureMaxPixels)) {
      return DecodedImage(std::move(jpeg->frame), jpeg->full, std::move(pass));
    }
  }
  if (over) return tl::unexpected(too_many);
  // libav holds no frame whose rows, counted at 8 bytes a pixel with 1 KiB more each and 128
  // rows more, would pass 2 GiB: a thin picture (16 × 3000000) under the pixel limit is one.
  if (declared && av_image_check_size2(declared->width, declared->height, INT64_MAX, AV_PIX_FMT_NONE, 0, nullptr) < 0) {
    return tl::unexpected(DecodeRefusal{Kind::kTooMuchMemory, *declared});
  }
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr || bytes.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return tl::unexpected(DecodeRefusal{});
  }
  std::unique_ptr<AVCodecContext, CodecDeleter> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!context || !packet || !frame) return tl::unexpected(DecodeRefusal{});
  std::optional<DecodeRefusal> refusal;
  const auto refused = [&refusal] { return tl::unexpected(refusal.value_or(DecodeRefusal{})); };
  context->max_pixels = libav_pixel_limit(declared);
  context->get_buffer2 = bounded_frame_buffer;
  context->opaque = &refusal;
  context->thread_count = 1;
  // A damaged picture is refused rather than shown with the decoder's concealment.
  context->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return refused();
  // The whole file is one packet: each of these decoders reads its own container.
  if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return refused();
  std::copy(bytes.begin(), bytes.end(), packet->data);
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return refused();
  (void)avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0) return refused();
  if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) return refused();
  if (frame->width <= 0 || frame->height <= 0) return refused();
  const PictureSize full{static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height)};
  return DecodedImage(std::move(frame), full, std::move(pass));
}

bool DecodedImage::recognises(ByteView head) { return codec_of(head) != AV_CODEC_ID_NONE; }

PictureSize DecodedImage::size() const { return full_; }

bool DecodedImage::grey() const { return is_grey_frame(*frame_); }

std::optional<Picture> DecodedImage::scaled(PictureSize size) const { return scaled_picture(*frame_, size, grey()); }

std::optional<PictureRows> DecodedImage::rows() const {
  const auto format = static_cast<AVPixelFormat>(frame_->format);
  if (format != AV_PIX_FMT_GRAY8 && format != AV_PIX_FMT_RGB24) return std::nullopt;
  if (PictureSize{static_cast<std::uint32_t>(frame_->width), static_cast<std::uint32_t>(frame_->height)} != full_ ||
      frame_->linesize[0] <= 0) {
    return std::nullopt;
  }
  return PictureRows{full_, format == AV_PIX_FMT_GRAY8 ? 1u : 3u, frame_->data[0],
                     static_cast<std::size_t>(frame_->linesize[0])};
}

}  // namespace corvetail::app
