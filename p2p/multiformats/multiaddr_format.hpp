#pragma once
// `{}` for a Multiaddr in fmt and spdlog lines, kept apart from multiaddr.hpp so the units
// that only pass addresses around do not parse fmt; include it where an address is logged.
#include <fmt/format.h>
#include <string_view>

#include "p2p/multiformats/multiaddr.hpp"

/// `{}` writes the text form.
template <>
struct fmt::formatter<corvetail::p2p::Multiaddr> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const corvetail::p2p::Multiaddr& address, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(address.to_string(), ctx);
  }
};
