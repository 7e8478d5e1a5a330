#pragma once
// How a client of the program's page port other than the page gets in, the way a person's browser
// does (app/shell/browser/page_trust.hpp): the "Interfaz:" line names the forwarding file, which
// holds the keyed address; the launch key claims the start for a credential of the client's own;
// that credential's calls token then opens calls ("X-Corvetail-Token"), uploads and the event
// stream ("/events?token=…&nonce=…"). The HMACs are made here with libsodium, apart from the
// program's code, so a client gets in only while both follow the same texts.
//
//   auto address = support::keyed_address_of_line(line);  // "Interfaz: file:///…/page-41597.html"
//   auto claimed = support::claim_with_key(*address, support::new_secret_hex(), request);
//   if (claimed) headers += "X-Corvetail-Token: " + claimed->token + "\r\n";
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::support {

/// The port and launch key of a keyed address "http://127.0.0.1:<port>/#key=<64 hex digits>".
struct KeyedAddress {
  std::uint16_t port = 0;
  std::string key;
};

/// 32 fresh random bytes in hex: a credential or a nonce.
inline std::string new_secret_hex() {
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

/// HMAC-SHA256 of `text` keyed with the 32 bytes `key_hex` spells, in lower-case hex; empty when
/// `key_hex` is not 64 hex digits.
inline std::string hmac_hex(std::string_view key_hex, std::string_view text) {
  unsigned char key[crypto_auth_hmacsha256_KEYBYTES];
  std::size_t length = 0;
  if (sodium_init() < 0 || key_hex.size() != 2 * sizeof key ||
      sodium_hex2bin(key, sizeof key, key_hex.data(), key_hex.size(), nullptr, &length, nullptr) != 0 ||
      length != sizeof key) {
    return {};
  }
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key, sizeof key);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  crypto_auth_hmacsha256_final(&state, mac);
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

/// The first keyed address in `text` (the forwarding file's page); nothing when none is there.
inline std::optional<KeyedAddress> keyed_address_in(const std::string& text) {
  static const std::regex address(R"(http://127\.0\.0\.1:(\d{1,5})/#key=([0-9a-f]{64}))");
  std::smatch match;
  if (!std::regex_search(text, match, address)) return std::nullopt;
  const auto port = std::stoul(match[1]);
  if (port == 0 || port > 65535) return std::nullopt;
  return KeyedAddress{static_cast<std::uint16_t>(port), match[2]};
}

/// The file an "Interfaz: file://…" line names, its path percent-decoded; nothing for any other
/// line.
inline std::optional<std::filesystem::path> page_file_of_line(std::string_view line) {
  constexpr std::string_view kMark = "Interfaz: file://";
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.starts_with(kMark)) return std::nullopt;
  std::string path;
  const auto encoded = line.substr(kMark.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    unsigned char byte = 0;
    if (i + 2 >= encoded.size() || sodium_hex2bin(&byte, 1, encoded.data() + i + 1, 2, nullptr, nullptr, nullptr) != 0) {
      return std::nullopt;
    }
    path += static_cast<char>(byte);
    i += 2;
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

/// The keyed address held by the forwarding file an "Interfaz: file://…" line names; nothing when
/// the line names no file, or the file does not read or holds no keyed address.
inline std::optional<KeyedAddress> keyed_address_of_line(std::string_view line) {
  const auto path = page_file_of_line(line);
  if (!path) return std::nullopt;
  std::ifstream file(*path);
  if (!file) return std::nullopt;
  return keyed_address_in(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

/// The token that opens calls, uploads and the event stream of `start` on `port` for the page
/// that took it with `credential_hex`.
inline std::string calls_token(std::uint16_t port, std::string_view start, std::string_view credential_hex) {
  return hmac_hex(credential_hex, "corvetail calls\n" + std::to_string(port) + "\n" + std::string(start));
}

/// POST /claim's body claiming `start` with the address's launch key for `credential_hex`.
inline std::string key_claim_body(const KeyedAddress& address, std::string_view start, std::string_view credential_hex,
                                  std::string_view nonce) {
  const auto proof = hmac_hex(address.key, "corvetail claim\n" + std::to_string(address.port) + "\n" + std::string(start));
  return nlohmann::json{{"nonce", nonce}, {"key", proof}, {"credential", credential_hex}}.dump();
}

/// One request to the page's port, made by the caller's own HTTP client: the answer's status and
/// body.
struct PageReply {
  int status = 0;
  std::string body;
};
using PageRequest =
    std::function<PageReply(const std::string& method, const std::string& target, const std::string& body)>;

/// A start taken: its id, the calls token, and the claim's answer ({"secret"?, "follows", "proof"}).
struct PageClaim {
  std::string start;
  std::string token;
  nlohmann::json answer;
};

/// Asks /hello for the start's id and claims it with the address's key for `credential_hex`;
/// the refusal's status and text when the program does not grant it.
inline tl::expected<PageClaim, std::string> claim_with_key(const KeyedAddress& address, const std::string& credential_hex,
                                                           const PageRequest& request) {
  const auto hello = request("GET", "/hello?nonce=" + new_secret_hex(), "");
  const auto said = nlohmann::json::parse(hello.body, nullptr, false);
  if (hello.status != 200 || !said.is_object() || !said.contains("start") || !said["start"].is_string()) {
    return tl::unexpected("/hello answered " + std::to_string(hello.status) + ": " + hello.body);
  }
  const auto start = said["start"].get<std::string>();
  const auto claimed = request("POST", "/claim", key_claim_body(address, start, credential_hex, new_secret_hex()));
  auto answer = nlohmann::json::parse(claimed.body, nullptr, false);
  if (claimed.status != 200 || !answer.is_object()) {
    return tl::unexpected("/claim answered " + std::to_string(claimed.status) + ": " + claimed.body);
  }
  return PageClaim{start, calls_token(address.port, start, credential_hex), std::move(answer)};
}

}  // namespace corvetail::support
