#pragma once
// The sealed form of a live album's manifest, as the author publishes each version: the magic
// "CRVT3-LIVE1", a fresh 12-byte nonce, then the ChaCha20-Poly1305 (IETF) ciphertext and tag
// of the manifest's JSON text under the album's 32-byte manifest key, with the associated data
// "crvt3-live-manifest-v1". Keys travel as 64 hex digits (written lower case, read either case,
// blanks around them ignored). Manifests published before sealing existed are read unsealed,
// but only until 2027-01-01 00:00:00 UTC. Working copies of keys are wiped after use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::core {

inline constexpr std::string_view kLiveManifestMagic = "CRVT3-LIVE1";
/// The first second at which an unsealed manifest is no longer opened.
inline constexpr std::int64_t kUnsealedManifestsEnd = 1'798'761'600;

/// Fails with "clave malformada" (no hex), "clave de manifiesto no es de 32 bytes" or "el
/// cifrado en memoria no falla".
tl::expected<std::string, std::string> seal_live_manifest(std::string_view plaintext, std::string_view key_hex);

/// The manifest's JSON text, or nothing (no key for a sealed one, a wrong key, damaged bytes,
/// an unsealed one from `kUnsealedManifestsEnd` on). `now` is Unix seconds.
std::optional<std::string> open_live_manifest(std::string_view bytes, const std::optional<std::string>& key_hex,
                                              std::int64_t now);
/// The same at the system clock's current second.
std::optional<std::string> open_live_manifest_now(std::string_view bytes, const std::optional<std::string>& key_hex);

/// "live-manifest-key:" + pubkey + ":" + d.
std::string live_manifest_key_setting(std::string_view pubkey, std::string_view d);

/// 32 random bytes as 64 lower-case hex digits: a new manifest key.
std::string random_hex_32();

}  // namespace corvetail::core
