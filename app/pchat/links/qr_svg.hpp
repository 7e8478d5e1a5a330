#pragma once
// The QR code of a chat link (or any text the interface hands in), drawn by the page as one SVG
// path: a unit square "M{x} {y}h1v1h-1z" per dark module, row by row from the top-left corner,
// in a `size` × `size` coordinate system without a quiet zone. Level M, the smallest version
// that holds the text, the segment modes chosen by the encoder.
#include <string>
#include <string_view>

#include "app/records/pchat_records.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

inline constexpr std::size_t kQrTextMaxBytes = 8'192;

/// The code of `text`'s bytes as given (blanks around it included), or one of three Spanish
/// sentences: nothing but blanks, too long for any level-M symbol, or an encoder failure
/// (logged, as the only one).
tl::expected<QrSvg, std::string> qr_svg_path(std::string_view text);

}  // namespace corvetail::app::pchat
