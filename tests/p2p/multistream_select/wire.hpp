#pragma once
// Multistream-select frames written out by hand, as the remote end sends or expects them.
#include <string>
#include <string_view>

namespace corvetail::p2p::testing {

/// One frame: the varint length prefix, then the payload.
inline std::string frame(std::string_view payload) {
  std::string out;
  std::size_t length = payload.size();
  if (length < 128) {
    out.push_back(static_cast<char>(length));
  } else {
    out.push_back(static_cast<char>((length & 0x7F) | 0x80));
    out.push_back(static_cast<char>(length >> 7));
  }
  out.append(payload);
  return out;
}

inline std::string line(std::string_view text) { return frame(std::string(text) + "\n"); }

inline const std::string kHeaderFrame = line("/multistream/1.0.0");
inline const std::string kNaFrame = line("na");
inline const std::string kLsFrame = line("ls");

}  // namespace corvetail::p2p::testing
