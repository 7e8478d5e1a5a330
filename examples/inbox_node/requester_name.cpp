#include "examples/inbox_node/requester_name.hpp"

#include <asio/ip/address.hpp>

namespace corvetail::examples::inbox_node {

std::string requester_name(std::string_view ip) {
  asio::error_code error;
  const auto address = asio::ip::make_address(std::string(ip), error);
  if (error) return std::string(ip);
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace corvetail::examples::inbox_node
