#pragma once
// This device's own network key pair, kept sealed in "device.key" in the account folder and
// distinct from the identity key the recovery phrase gives. While the file is absent the
// identity key pair serves as the device key.
#include <filesystem>

#include "core/platform/data_protection.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kDeviceKeyFile = "device.key";
inline constexpr const char* kDeviceKeyTempFile = "device.key.tmp";
inline constexpr const char* kBrokenDeviceKeyFile = "device.key.roto";

struct DeviceKey {
  p2p::Keypair keypair;
  bool own_file = false;  // true when the pair is the one in "device.key"
};

/// The key pair in "device.key", or `fallback` (own_file false) when the file is absent.
/// Fails with "no se pudo leer <path>" or "device.key no es una clave válida".
Result<DeviceKey> read_device_key(const std::filesystem::path& folder, const p2p::Keypair& fallback,
                                  const DataProtection& protection = DataProtection::for_current_user());

/// The key pair in "device.key", made and saved first when the file is absent.
Result<DeviceKey> load_or_create_device_key(const std::filesystem::path& folder,
                                            const DataProtection& protection = DataProtection::for_current_user());

/// At start-up: the device key, or the identity key pair when there is none; a "device.key"
/// that cannot be read as a key is moved to "device.key.roto" and a new key is made.
Result<DeviceKey> replace_broken_device_key(const std::filesystem::path& folder, const p2p::Keypair& identity,
                                            const DataProtection& protection = DataProtection::for_current_user());

/// Deletes "device.key" so the folder gets a new device key; a failure is ignored.
void remove_device_key(const std::filesystem::path& folder);

}  // namespace corvetail::core
