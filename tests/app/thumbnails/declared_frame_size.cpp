#include "tests/app/thumbnails/declared_frame_size.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace corvetail::app::testing {
namespace {

class BitReader {
 public:
  explicit BitReader(const Bytes& bytes) : bytes_(bytes) {}
  std::size_t position() const { return at_; }
  bool has(std::size_t count) const { return at_ + count <= bytes_.size() * 8; }
  unsigned bit() {
    const unsigned value = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
    ++at_;
    return value;
  }
  std::uint32_t bits(unsigned count) {
    std::uint32_t value = 0;
    while (count-- > 0) value = (value << 1) | bit();
    return value;
  }
  /// Exp-Golomb, as H.264's ue(v); none past the end or past 31 leading zeros.
  std::optional<std::uint32_t> ue() {
    unsigned zeros = 0;
    while (has(1) && bit() == 0) {
      if (++zeros > 31) return std::nullopt;
    }
    if (!has(zeros)) return std::nullopt;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    while (count-- > 0) bit((value >> count) & 1u);
  }
  void bit(unsigned value) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (value != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (count_ % 8));
    ++count_;
  }
  void ue(std::uint32_t value) {
    const std::uint64_t coded = std::uint64_t{value} + 1;
    unsigned length = 0;
    while ((coded >> length) > 1) ++length;
    bits(0, length);
    for (unsigned i = length + 1; i-- > 0;) bit(static_cast<unsigned>((coded >> i) & 1u));
  }
  /// Ends the payload with the stop bit and zeros to the byte.
  Bytes finish() {
    bit(1);
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  std::size_t count_ = 0;
};

// A NAL unit's payload without the emulation-prevention bytes, and back.
Bytes unescaped(ByteView nal) {
  Bytes out;
  unsigned zeros = 0;
  for (const std::uint8_t byte : nal) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

Bytes escaped(const Bytes& payload) {
  Bytes out;
  unsigned zeros = 0;
  for (const std::uint8_t byte : payload) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The sequence parameter set (NAL header included) with the new size in macroblocks.
std::optional<Bytes> resized_sps(ByteView sps, std::uint32_t width_mbs, std::uint32_t height_mbs) {
  if (sps.size() < 4 || (sps[0] & 0x1F) != 7) return std::nullopt;
  const Bytes payload = unescaped(sps.subspan(1));
  BitReader in(payload);
  BitWriter out;
  const std::uint32_t profile = in.bits(8);
  if (profile != 66) return std::nullopt;
  out.bits(profile, 8);
  out.bits(in.bits(16), 16);  // constraint flags, level
  auto copy_ue = [&]() -> std::optional<std::uint32_t> {
    const auto value = in.ue();
    if (value) out.ue(*value);
    return value;
  };
  if (!copy_ue() || !copy_ue()) return std::nullopt;  // the set's id, log2 of the frame number's range
  const auto order_type = copy_ue();
  if (!order_type || *order_type == 1) return std::nullopt;
  if (*order_type == 0 && !copy_ue()) return std::nullopt;
  if (!copy_ue()) return std::nullopt;  // reference frames
  out.bit(in.bit());                    // gaps in frame numbers
  if (!in.ue() || !in.ue()) return std::nullopt;
  out.ue(width_mbs - 1);
  out.ue(height_mbs - 1);
  // The rest as it was, up to (not including) its stop bit.
  std::size_t end = payload.size() * 8;
  while (end > 0 && ((payload[(end - 1) / 8] >> (7 - (end - 1) % 8)) & 1u) == 0) --end;
  if (end == 0 || end - 1 < in.position()) return std::nullopt;
  while (in.position() < end - 1) out.bit(in.bit());
  Bytes rewritten{sps[0]};
  const Bytes body = escaped(out.finish());
  rewritten.insert(rewritten.end(), body.begin(), body.end());
  return rewritten;
}

std::uint32_t read_u32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

void write_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::string_view box_type(const Bytes& mp4, std::size_t at) {
  return {reinterpret_cast<const char*>(mp4.data() + at + 4), 4};
}

// Whether the samples all lie before the top-level box at `at`, which may then grow.
bool nothing_follows_but_free_space(const Bytes& mp4, std::size_t at) {
  for (at += read_u32(mp4, at); at + 8 <= mp4.size(); at += read_u32(mp4, at)) {
    if (read_u32(mp4, at) < 8 || box_type(mp4, at) == "mdat") return false;
  }
  return true;
}

// The offsets of the boxes on the path moov/…/avcC, outermost first.
std::optional<std::vector<std::size_t>> avcc_path(const Bytes& mp4) {
  struct Step {
    std::string_view type;
    std::size_t fields;  // bytes of the box's own fields before its children
  };
  constexpr std::array<Step, 8> kPath{{{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0},
                                       {"stbl", 0}, {"stsd", 8}, {"avc1", 78}, {"avcC", 0}}};
  std::vector<std::size_t> found;
  std::size_t at = 0, end = mp4.size();
  for (const Step& step : kPath) {
    std::optional<std::size_t> box;
    while (at + 8 <= end) {
      const std::uint32_t size = read_u32(mp4, at);
      if (size < 8 || at + size > end) return std::nullopt;
      if (box_type(mp4, at) == step.type) {
        box = at;
        break;
      }
      at += size;
    }
    if (!box) return std::nullopt;
    if (found.empty() && !nothing_follows_but_free_space(mp4, *box)) return std::nullopt;
    found.push_back(*box);
    end = *box + read_u32(mp4, *box);
    at = *box + 8 + step.fields;
  }
  return found;
}

}  // namespace

std::optional<Bytes> with_declared_frame_size(const Bytes& mp4, std::uint32_t width, std::uint32_t height) {
  const auto path = avcc_path(mp4);
  if (!path) return std::nullopt;
  // avcC: its header, version, profile, compatibility, level, length size, then the count of
  // sequence parameter sets and the first one's length and bytes.
  const std::size_t count_at = path->back() + 8 + 5;
  if (count_at + 3 > mp4.size() || (mp4[count_at] & 0x1F) != 1) return std::nullopt;
  const std::size_t length = std::size_t{mp4[count_at + 1]} << 8 | mp4[count_at + 2];
  const std::size_t sps_at = count_at + 3;
  if (sps_at + length > mp4.size()) return std::nullopt;
  const auto sps = resized_sps(ByteView(mp4).subspan(sps_at, length), width / 16, height / 16);
  if (!sps || sps->size() > 0xFFFF) return std::nullopt;
  Bytes out(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(sps_at));
  out.insert(out.end(), sps->begin(), sps->end());
  out.insert(out.end(), mp4.begin() + static_cast<std::ptrdiff_t>(sps_at + length), mp4.end());
  out[count_at + 1] = static_cast<std::uint8_t>(sps->size() >> 8);
  out[count_at + 2] = static_cast<std::uint8_t>(sps->size());
  const auto growth = static_cast<std::uint32_t>(sps->size() - length);
  for (const std::size_t box : *path) write_u32(out, box, read_u32(out, box) + growth);
  return out;
}

}  // namespace corvetail::app::testing
