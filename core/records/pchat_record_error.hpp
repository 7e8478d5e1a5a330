#pragma once
// The one failure type of the private-chat records: their decoders, rules, signatures,
// sealing and links. Decoding details are deliberately not carried: a peer learns nothing
// from our answer beyond the code.
#include <cstdint>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::core {

enum class RecordError : std::uint8_t {
  BadFormat = 0,
  BadSignature = 1,
  Decrypt = 2,
  TooLarge = 3,
  UnsupportedVersion = 4,
  WeakKem = 5,
  Expired = 6,
  BadIdentity = 7,
};

/// The user-facing sentence of the code ("formato mal formado", …).
std::string_view record_error_text(RecordError error);

template <class T>
using PchatResult = tl::expected<T, RecordError>;

}  // namespace corvetail::core
