#pragma once
// The check of a downloaded update package against its detached minisign signature, under the
// publishing key of the setting "updater:pubkey". Key and signature are kept as base64 of their
// files' text. The key is deployment data: no build carries one, and without the setting every
// package is refused.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::string_view kUpdaterPubkeySetting = "updater:pubkey";

/// The setting's text; fails "signature-invalid: la app no lleva llave pública de publicación"
/// when it is missing or cannot be read.
Result<std::string> updater_public_key(SqliteStore& store);

/// `text` without the white space around it, decoded from standard base64, as UTF-8 text;
/// fails "<name> no es base64: …" or "<name> no es texto: …".
Result<std::string> decode_base64_text(std::string_view name, std::string_view text);

/// Nothing when the file at `path` carries the signature under the key; else the first fault
/// ("llave pública inválida: …", "firma inválida: …", "firma no admitida: …", "abriendo el APK:
/// …", "leyendo el APK: …", "la firma no corresponde al APK: …"). Reads the file through one
/// 1 MiB buffer. Blocking: for the blocking pool.
Result<void> check_apk_signature(const std::filesystem::path& path, std::string_view public_key,
                                 std::string_view signature);

}  // namespace corvetail::core
