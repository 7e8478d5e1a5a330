// Fuzzes the device certificate readers: the agent-text parser on the input as text, and
// the check and the registry on the input as a certificate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/node/device_certificate.hpp"
#include "core/node/device_registry.hpp"

using namespace corvetail;
using namespace corvetail::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto parsed = parse_device_certificate(text)) {
    if (parse_device_certificate(device_certificate_text("agent", *parsed)) != parsed) std::abort();
  }

  if (size < kDeviceCertificateSize + 8) return 0;
  DeviceCertificate cert;
  std::copy_n(data, kDeviceCertificateSize, cert.begin());
  std::uint64_t now = 0;
  for (std::size_t i = 0; i < 8; ++i) now = (now << 8) | data[kDeviceCertificateSize + i];
  if (check_device_certificate(cert, now)) {
    DeviceRegistry registry;
    auto device = certificate_device(cert);
    if (!registry.record(device, cert, now)) std::abort();
    if (registry.account_of(device, now) != certificate_account(cert)) std::abort();
  }
  return 0;
}
