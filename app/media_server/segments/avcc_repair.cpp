#include "app/media_server/segments/avcc_repair.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>

#include "core/crypto/media_object.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

bool repair_avcc(std::span<std::uint8_t> bytes) {
  static constexpr std::string_view kType = "avcC";
  const auto found = std::search(bytes.begin(), bytes.end(), kType.begin(), kType.end());
  if (found == bytes.end()) return false;
  // Only the first avcC counts. From the type on: configurationVersion (+4), profile (+5),
  // compatibility (+6), level (+7), length size (+8), SPS count (+9), SPS length (+10, 2 bytes),
  // then the SPS NAL unit: its header (+12), profile_idc (+13), constraint flags (+14), level_idc (+15).
  const std::size_t p = static_cast<std::size_t>(found - bytes.begin());
  if (bytes.size() - p < 16) return false;
  const bool blank_profile = bytes[p + 5] == 0 && bytes[p + 6] == 0;
  const bool sps_first = (bytes[p + 12] & 0x1F) == 7;
  if (!blank_profile || !sps_first || bytes[p + 13] == 0) return false;
  bytes[p + 5] = bytes[p + 13];
  bytes[p + 6] = bytes[p + 14];
  if (bytes[p + 7] == 0) bytes[p + 7] = bytes[p + 15];
  return true;
}

void repair_served_init(Bytes& init, std::string_view piece_cid) {
  if (repair_avcc(init)) {
    spdlog::info("[HLS-SERVER] avcC malformado parcheado al servir init {}", utf8_first_chars(piece_cid, 16));
  }
}

std::optional<Bytes> prepare_cached_piece(bool is_init, std::string_view piece_cid,
                                          const std::optional<std::string>& key, Bytes bytes) {
  if (key) {
    auto plain = core::decrypt_convergent(bytes, *key);
    if (!plain) return std::nullopt;
    bytes = std::move(*plain);
  }
  if (is_init) repair_served_init(bytes, piece_cid);
  return bytes;
}

}  // namespace corvetail::app
