/*
 * Bytes owns its storage, while ByteView and the results of as_bytes and as_text borrow theirs, so
 * the source must outlive them unchanged in size.
 */
#pragma once
// Byte buffers and views shared by every layer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes to_bytes(std::string_view text) {
  auto view = as_bytes(text);
  return {view.begin(), view.end()};
}

inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The view must not point into out itself, since insertion may move that storage.
inline void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace corvetail
