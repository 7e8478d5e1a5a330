#pragma once
// `{}` for a PeerId in fmt and spdlog lines. Kept apart from peer_id.hpp so the many units
// that only hold peer ids do not parse fmt; include it where a peer id is logged.
#include <fmt/format.h>
#include <optional>
#include <string_view>

#include "p2p/identity/peer_id.hpp"

/// `{}` writes the base58 text as a plain string, so width and precision apply to it.
template <>
struct fmt::formatter<corvetail::p2p::PeerId> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const corvetail::p2p::PeerId& id, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_base58(), ctx);
  }
};

/// `{}` on a peer that may be unknown writes its base58 text, or "None".
template <>
struct fmt::formatter<std::optional<corvetail::p2p::PeerId>> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const std::optional<corvetail::p2p::PeerId>& id, FormatContext& ctx) const {
    return id ? fmt::formatter<std::string_view>::format(id->to_base58(), ctx)
              : fmt::formatter<std::string_view>::format("None", ctx);
  }
};
