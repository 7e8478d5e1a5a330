#pragma once
// How the scans write a list of ports in their log lines: "[30001, 30017]", "[]" when empty.
#include <cstdint>
#include <span>
#include <string>

namespace corvetail::app::net_discovery {

inline std::string port_list_text(std::span<const std::uint16_t> ports) {
  std::string text = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) text += (i ? ", " : "") + std::to_string(ports[i]);
  return text + "]";
}

}  // namespace corvetail::app::net_discovery
