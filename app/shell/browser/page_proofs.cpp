/*
 * Builds and checks the HMAC-SHA256 values that the page and the program exchange. The hex proofs
 * share one path: line() lays out the message, hmac() keys it and hex_of() prints it, so they
 * differ only in label, key and what follows the label. The port and start id are fixed at
 * construction, which ties a proof to one start on one port.
 */
#include "app/shell/browser/page_proofs.hpp"

#include <sodium.h>

#include <stdexcept>

namespace corvetail::app {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SecretBytes hmac(const SecretBytes& key, std::string_view message) {
  // sodium_init returns 1 when the library is already set up, so repeating it for each hash is
  // harmless and only a negative result stops the work.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  SecretBytes mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state is derived from the key, so it is wiped before the stack frame is given up.
  sodium_memzero(&state, sizeof state);
  return mac;
}

}  // namespace

std::string hex_of(const SecretBytes& bytes) {
  // sodium_bin2hex also writes a closing NUL: 32 bytes need 65 characters here, and the last one
  // is dropped below.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

std::optional<SecretBytes> secret_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  SecretBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each pair of digits makes one byte, high digit first: "af" gives 10 * 16 + 15 = 175.
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return bytes;
}

bool well_formed_nonce(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hmac_hex(const SecretBytes& key, std::string_view message) { return hex_of(hmac(key, message)); }

bool proof_matches(std::string_view expected, std::string_view offered) {
  // The comparison below reads the same count from both sides, so the lengths must agree first. An
  // empty expected value matches nothing, not even an empty offer.
  if (expected.empty() || expected.size() != offered.size()) return false;
  return sodium_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

PageProofs::PageProofs(std::uint16_t port, std::string start) : port_(std::to_string(port)), start_(std::move(start)) {}

std::string PageProofs::line(std::string_view label, std::string_view nonce) const {
  std::string text(label);
  text += '\n';
  text += port_;
  // Without a nonce its line is left out whole, not left blank: label "corvetail calls", port 8080
  // and start "ab" give "corvetail calls\n8080\nab".
  if (!nonce.empty()) {
    text += '\n';
    text += nonce;
  }
  text += '\n';
  text += start_;
  return text;
}

std::string PageProofs::key_hello(const SecretBytes& key, std::string_view nonce) const {
  return hmac_hex(key, line("corvetail hello", nonce));
}

std::string PageProofs::key_claim(const SecretBytes& key) const { return hmac_hex(key, line("corvetail claim", {})); }

std::string PageProofs::page_hello(const SecretBytes& credential, std::string_view nonce) const {
  return hmac_hex(credential, line("corvetail page hello", nonce));
}

std::string PageProofs::page_claim(const SecretBytes& credential) const {
  return hmac_hex(credential, line("corvetail page claim", {}));
}

std::string PageProofs::claimed(const SecretBytes& credential, std::string_view nonce, std::string_view secret,
                                bool follows) const {
  // The secret and the follows flag are part of the message, so changing either in the answer
  // breaks the proof. With no secret its line stays, empty.
  std::string text = line("corvetail claimed", nonce);
  text += '\n';
  text += secret;
  text += follows ? "\n1" : "\n0";
  return hmac_hex(credential, text);
}

std::string PageProofs::calls(const SecretBytes& credential) const { return hmac_hex(credential, line("corvetail calls", {})); }

std::string PageProofs::stream(const SecretBytes& credential, std::string_view nonce) const {
  return hmac_hex(credential, line("corvetail stream", nonce));
}

SecretBytes PageProofs::port_secret(const SecretBytes& account_secret) const {
  return hmac(account_secret, "corvetail page\n" + port_);
}

}  // namespace corvetail::app
