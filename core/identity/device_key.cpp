#include "core/identity/device_key.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <optional>

#include "core/identity/protected_file.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::core {
namespace {

std::filesystem::path device_key_path(const std::filesystem::path& folder) { return folder / kDeviceKeyFile; }

// A failure to read the key, with the lower-level error that caused it; only the message
// leaves this file, the cause goes to the log. A key that could not be checked only because
// the user's protection key is unavailable is not broken and is never set aside.
struct ReadFailure {
  std::string message;
  std::string cause;
  bool may_be_intact = false;
};

Result<void> save_new_device_key(const std::filesystem::path& folder, const p2p::Keypair& keypair,
                                 const DataProtection& protection) {
  auto encoded = keypair.to_protobuf_encoding();
  if (!encoded) return fail("no se pudo codificar la clave de dispositivo");
  const auto temp = folder / kDeviceKeyTempFile;
  auto sealed = protection.protect(*encoded);
  sodium_memzero(encoded->data(), encoded->size());
  if (!sealed) return fail("no se pudo guardar " + temp.string());
  // The temporary file is written and moved in two steps so each failure names its file.
  if (!write_private_file(temp, *sealed)) return fail("no se pudo guardar " + temp.string());
  if (!replace_file(temp, device_key_path(folder))) {
    return fail("no se pudo guardar " + device_key_path(folder).string());
  }
  return {};
}

tl::expected<DeviceKey, ReadFailure> read_with_cause(const std::filesystem::path& folder, const p2p::Keypair& fallback,
                                                     const DataProtection& protection) {
  const auto path = device_key_path(folder);
  if (!file_metadata_readable(path)) return DeviceKey{fallback, false};
  auto opened = read_secret_file(protection, path);
  if (!opened) {
    return tl::unexpected(ReadFailure{"no se pudo leer " + path.string(), opened.error().message,
                                      opened.error().kind == SecretReadError::Kind::KeyUnavailable});
  }
  auto keypair = p2p::Keypair::from_protobuf_encoding(opened->content);
  if (!keypair) {
    std::string cause = keypair.error().to_string();
    if (keypair.error().source) cause += ": " + *keypair.error().source;
    return tl::unexpected(ReadFailure{"device.key no es una clave válida", std::move(cause)});
  }
  // A key of an earlier version lay in the clear: seal it, through the temporary file like a
  // new key. A failure is retried at the next read.
  if (opened->in_the_clear) (void)save_new_device_key(folder, *keypair, protection);
  return DeviceKey{std::move(*keypair), true};
}

}  // namespace

Result<DeviceKey> read_device_key(const std::filesystem::path& folder, const p2p::Keypair& fallback,
                                  const DataProtection& protection) {
  auto key = read_with_cause(folder, fallback, protection);
  if (!key) return fail(key.error().message);
  return std::move(*key);
}

Result<DeviceKey> load_or_create_device_key(const std::filesystem::path& folder, const DataProtection& protection) {
  if (file_metadata_readable(device_key_path(folder))) {
    return read_device_key(folder, p2p::Keypair::generate_ed25519(), protection);
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  auto keypair = p2p::Keypair::generate_ed25519();
  if (auto saved = save_new_device_key(folder, keypair, protection); !saved) return tl::unexpected(saved.error());
  return DeviceKey{std::move(keypair), true};
}

Result<DeviceKey> replace_broken_device_key(const std::filesystem::path& folder, const p2p::Keypair& identity,
                                            const DataProtection& protection) {
  auto key = read_with_cause(folder, identity, protection);
  if (key) return std::move(*key);
  if (key.error().may_be_intact) return fail(key.error().message);
  spdlog::error("[IDENTIDAD] {}: {}: se aparta el fichero y se crea otra clave de dispositivo", key.error().message,
                key.error().cause);
  const auto path = device_key_path(folder);
  const auto broken = folder / kBrokenDeviceKeyFile;
  std::error_code ignored;
  std::filesystem::remove(broken, ignored);
  if (std::rename(path.c_str(), broken.c_str()) != 0 && std::remove(path.c_str()) != 0) {
    return fail("no se pudo apartar " + path.string());
  }
  return load_or_create_device_key(folder, protection);
}

void remove_device_key(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(device_key_path(folder), ignored);
}

}  // namespace corvetail::core
