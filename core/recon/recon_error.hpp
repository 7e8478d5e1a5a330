#pragma once
// The one error type of the reconciliation layer: the range-set messages, the engine and the
// envelope of the recon protocol all report through it. Each variant displays as a Spanish
// sentence, which is also what a stream codec hands on as the text of an input/output error.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

namespace corvetail::core {

struct ReconError {
  enum class Kind {
    Malformed,                    // text: what was wrong
    UnknownFingerprintAlgorithm,  // value: the algorithm byte
    TooLarge,                     // value: size in bytes; cap: the cap
    NoConvergence,                // value: rounds sent
    InvalidLimits,                // text
    OutOfTurn,                    // text
  };
  Kind kind = Kind::Malformed;
  std::string text;
  std::uint64_t value = 0;
  std::uint64_t cap = 0;

  static ReconError malformed(std::string text) { return {Kind::Malformed, std::move(text)}; }
  static ReconError too_large(std::uint64_t size, std::uint64_t cap) { return {Kind::TooLarge, {}, size, cap}; }

  /// "mensaje mal formado: {}", "mensaje de {} bytes, el tope es {}", …
  std::string display() const;
  bool operator==(const ReconError&) const = default;
};

template <class T>
using ReconResult = tl::expected<T, ReconError>;

inline tl::unexpected<ReconError> recon_fail(ReconError error) { return tl::unexpected(std::move(error)); }
inline tl::unexpected<ReconError> malformed(std::string text) { return recon_fail(ReconError::malformed(std::move(text))); }

}  // namespace corvetail::core
