#pragma once
// How a failed reconciliation request ends a comparison with an own device, and which failures
// mean that the device should no longer be asked to reconcile.
#include <cstdint>
#include <optional>
#include <string>

#include "core/history/comparison_session.hpp"
#include "core/recon/recon_envelope.hpp"

namespace corvetail::core {

/// What a waiting reconciliation request is told when no usable answer came.
struct ReconRequestFailure {
  enum class Kind : std::uint8_t {
    Queue = 0,
    Invalid = 1,
    NotConnected = 2,
    Unsupported = 3,
    Failed = 4,
    Refused = 5,
    OutOfNorm = 6,
    Broken = 7,
    Timeout = 8,
    Lost = 9,
  };
  Kind kind = Kind::Queue;
  std::string text{};                    // Invalid and Broken
  std::uint8_t failure = 0;              // Failed: 0 dial, 1 timeout, 2 connection closed, 3 input/output
  recon::Refused refusal{};              // Refused
};

ComparisonStop comparison_stop_for(const ReconRequestFailure& failure);

/// Why a sibling stops being counted among those that reconcile: 0 it does not speak it, 1 it
/// does not reconcile with this device, 2 its answers are off the protocol, 3 broken answers.
std::optional<std::uint8_t> no_recon_kind(ComparisonStop code);

/// The host's words for that kind; the broken kind carries what was broken.
std::string no_recon_text(std::uint8_t kind, std::string_view broken_text);

}  // namespace corvetail::core
