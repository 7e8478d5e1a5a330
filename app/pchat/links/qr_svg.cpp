#include "app/pchat/links/qr_svg.hpp"

#include <qrencode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kQrNothingSentence = "No hay nada que convertir en un código QR.";
constexpr std::string_view kQrTooLongSentence = "El enlace es demasiado largo para un código QR.";
constexpr std::string_view kQrFailedSentence = "No se pudo crear el código QR.";
// "M" and "h1v1h-1z" and the blank between the two numbers.
constexpr std::size_t kQrSquareFixedBytes = 10;

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

// The string entry point stops at a zero byte, so a text holding one goes in as one 8-bit
// segment; every other text lets the encoder split it into the shortest mix of segments.
QrCodePtr encode_qr_level_m(const std::string& text) {
  constexpr int kSmallestVersion = 0;
  if (text.find('\0') != std::string::npos) {
    return QrCodePtr(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                       kSmallestVersion, QR_ECLEVEL_M));
  }
  constexpr int kCaseSensitive = 1;
  return QrCodePtr(QRcode_encodeString(text.c_str(), kSmallestVersion, QR_ECLEVEL_M, QR_MODE_8, kCaseSensitive));
}

// The longest square of a code `width` modules wide, so that the path is reserved once.
std::size_t qr_square_max_bytes(std::size_t width) {
  const std::size_t digits = fmt::formatted_size("{}", width - 1);
  return kQrSquareFixedBytes + 2 * digits;
}

std::string dark_module_squares(const QRcode& code) {
  const auto width = static_cast<std::size_t>(code.width);
  const auto* modules = code.data;
  const auto dark = static_cast<std::size_t>(
      std::count_if(modules, modules + width * width, [](unsigned char module) { return (module & 1) != 0; }));
  std::string path;
  path.reserve(dark * qr_square_max_bytes(width));
  for (std::size_t i = 0; i < width * width; ++i) {
    if ((modules[i] & 1) != 0) fmt::format_to(std::back_inserter(path), "M{} {}h1v1h-1z", i % width, i / width);
  }
  return path;
}

}  // namespace

tl::expected<QrSvg, std::string> qr_svg_path(std::string_view text) {
  if (trim_white_space(text).empty()) return tl::unexpected(std::string(kQrNothingSentence));
  if (text.size() > kQrTextMaxBytes) return tl::unexpected(std::string(kQrTooLongSentence));
  errno = 0;
  const QrCodePtr code = encode_qr_level_m(std::string(text));
  if (!code) {
    // The encoder reports data beyond version 40 at this level as ERANGE; anything else is a
    // fault of ours or of memory, worth a line in the log.
    const int failure = errno;
    if (failure == ERANGE) return tl::unexpected(std::string(kQrTooLongSentence));
    spdlog::warn("[PCHAT] no se pudo crear el QR: {}", std::strerror(failure));
    return tl::unexpected(std::string(kQrFailedSentence));
  }
  return QrSvg{.size = static_cast<std::uint32_t>(code->width), .path = dark_module_squares(*code)};
}

}  // namespace corvetail::app::pchat
