#include "app/content_filter/perceptual_hash.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "app/thumbnails/image_decode.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint32_t kSide = 32;
constexpr float kSupport = 3.0f;
constexpr float kPi = std::numbers::pi_v<float>;

float sinc(float t) {
  const float a = t * kPi;
  return t == 0.0f ? 1.0f : std::sin(a) / a;
}

float lanczos3(float x) { return std::abs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0f; }

/// The sources of one output position along a dimension: the first one and their weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

/// The taps of every output position when a dimension of `length` becomes 32 long.
std::vector<Taps> taps_for(std::uint32_t length) {
  const float ratio = static_cast<float>(length) / static_cast<float>(kSide);
  const float scale = ratio < 1.0f ? 1.0f : ratio;
  const float reach = kSupport * scale;
  const auto last = static_cast<std::int64_t>(length);
  std::vector<Taps> all(kSide);
  for (std::uint32_t j = 0; j < kSide; ++j) {
    float centre = (static_cast<float>(j) + 0.5f) * ratio;
    const auto left = std::clamp(static_cast<std::int64_t>(std::floor(centre - reach)), std::int64_t{0}, last - 1);
    const auto right = std::clamp(static_cast<std::int64_t>(std::ceil(centre + reach)), left + 1, last);
    // The filter takes a pixel's centre as 0: measured from the left edge of the output pixel.
    centre -= 0.5f;
    Taps& taps = all[j];
    taps.first = static_cast<std::uint32_t>(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float weight = lanczos3((static_cast<float>(i) - centre) / scale);
      taps.weights.push_back(weight);
      sum += weight;
    }
    for (float& weight : taps.weights) weight /= sum;
  }
  return all;
}

/// The picture at 32 × 32, channel by channel, as 8-bit samples.
Picture resample(const PictureRows& picture) {
  if (picture.size == PictureSize{kSide, kSide}) return packed(picture);
  const std::uint32_t width = picture.size.width;
  const std::uint32_t height = picture.size.height;
  const std::uint32_t channels = picture.channels;
  // Along the columns: width × 32 rows of unrounded sums.
  std::vector<float> columns(std::size_t{width} * kSide * channels);
  const auto vertical = taps_for(height);
  for (std::uint32_t j = 0; j < kSide; ++j) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        float total = 0.0f;
        for (std::size_t k = 0; k < vertical[j].weights.size(); ++k) {
          const auto row = static_cast<std::uint32_t>(vertical[j].first + k);
          total += static_cast<float>(picture.row(row)[std::size_t{x} * channels + c]) * vertical[j].weights[k];
        }
        columns[(std::size_t{j} * width + x) * channels + c] = total;
      }
    }
  }
  // Along the rows of that result, rounded to the samples' range.
  Picture out{{kSide, kSide}, channels, Bytes(std::size_t{kSide} * kSide * channels)};
  const auto horizontal = taps_for(width);
  for (std::uint32_t i = 0; i < kSide; ++i) {
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        float total = 0.0f;
        for (std::size_t k = 0; k < horizontal[i].weights.size(); ++k) {
          total += columns[(std::size_t{y} * width + horizontal[i].first + k) * channels + c] * horizontal[i].weights[k];
        }
        out.pixels[(std::size_t{y} * kSide + i) * channels + c] =
            static_cast<std::uint8_t>(std::round(std::clamp(total, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

/// The 32 × 32 picture as 8-bit grey, row by row.
std::array<std::uint8_t, kSide * kSide> grey_values(const Picture& picture) {
  std::array<std::uint8_t, kSide * kSide> grey{};
  for (std::size_t at = 0; at < grey.size(); ++at) {
    if (picture.channels == 1) {
      grey[at] = picture.pixels[at];
      continue;
    }
    const auto channel = [&](std::size_t c) { return static_cast<float>(picture.pixels[at * 3 + c]) * 0.003921569f; };
    const float luma = channel(0) * 0.2126f + channel(1) * 0.7152f + channel(2) * 0.0722f;
    grey[at] = static_cast<std::uint8_t>(std::clamp(std::round(luma * 255.0f), 0.0f, 255.0f));
  }
  return grey;
}

/// C(u, v) for u, v in 0..7 at index 8u + v, each a sum over columns (outer), then rows.
std::array<double, 64> low_coefficients(const std::array<std::uint8_t, kSide * kSide>& grey) {
  std::array<double, 64> coefficients{};
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double total = 0.0;
      for (int x = 0; x < static_cast<int>(kSide); ++x) {
        const double across = std::cos(static_cast<double>(2 * x + 1) * std::numbers::pi * u / 64);
        for (int y = 0; y < static_cast<int>(kSide); ++y) {
          const double sample = grey[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)];
          total += std::cos(static_cast<double>(2 * y + 1) * std::numbers::pi * v / 64) * (sample * across);
        }
      }
      coefficients[static_cast<std::size_t>(8 * u + v)] = total;
    }
  }
  return coefficients;
}

std::string hex16(std::uint64_t bits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int at = 15; at >= 0; --at, bits >>= 4) text[static_cast<std::size_t>(at)] = kDigits[bits & 0xF];
  return text;
}

}  // namespace

std::optional<std::string> perceptual_hash(ByteView bytes) {
  auto image = DecodedImage::decode(bytes);
  if (!image) return std::nullopt;
  // The decoded rows are read where they lie when they are 8-bit already: a copy of a
  // 50-megapixel picture would hold 150 MB more.
  std::optional<Picture> converted;
  auto rows = image->rows();
  if (!rows) {
    converted = image->scaled(image->size());
    if (!converted) return std::nullopt;
    rows = rows_of(*converted);
  }
  const auto coefficients = low_coefficients(grey_values(resample(*rows)));
  std::vector<double> rest(coefficients.begin() + 1, coefficients.end());
  std::sort(rest.begin(), rest.end());
  const double median = rest[31];
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < coefficients.size(); ++k) {
    if (coefficients[k] >= median) bits |= std::uint64_t{1} << (63 - k);
  }
  return hex16(bits);
}

}  // namespace corvetail::app
