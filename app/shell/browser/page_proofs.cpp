#include "app/shell/browser/page_proofs.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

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
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  SecretBytes mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

}  // namespace

std::string hex_of(const SecretBytes& bytes) {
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
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return bytes;
}

bool well_formed_nonce(std::string_view nonce) {
  if (nonce.size() != 64) return false;
  for (char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hmac_hex(const SecretBytes& key, std::string_view message) { return hex_of(hmac(key, message)); }

PageProofs::PageProofs(const SecretBytes& launch_key, std::uint16_t port, std::string start,
                       std::optional<SecretBytes> account_secret, std::optional<StartHandover> handover)
    : launch_key_(launch_key), port_(std::to_string(port)), start_(std::move(start)), handover_(std::move(handover)) {
  if (account_secret) port_secret_ = hmac(*account_secret, "corvetail page\n" + port_);
  call_token_ = hmac_hex(launch_key_, "corvetail calls\n" + port_ + "\n" + start_);
}

std::string PageProofs::line(std::string_view label, std::string_view nonce) const {
  std::string text(label);
  text += '\n';
  text += port_;
  text += '\n';
  text += nonce;
  text += '\n';
  text += start_;
  return text;
}

std::string PageProofs::wrapped(const SecretBytes& value, std::string_view label, std::string_view nonce) const {
  auto pad = hmac(*handover_->handed_in, line(label, nonce));
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] ^= value[i];
  return hex_of(pad);
}

std::string PageProofs::hello_proof(std::string_view nonce) const {
  return hmac_hex(launch_key_, line("corvetail hello", nonce));
}

std::string PageProofs::stream_proof(std::string_view nonce) const {
  return hmac_hex(launch_key_, line("corvetail stream", nonce));
}

std::optional<std::string> PageProofs::port_secret() const {
  if (!port_secret_) return std::nullopt;
  return hex_of(*port_secret_);
}

std::optional<std::string> PageProofs::ticket_proof(std::string_view nonce) const {
  if (!handover_) return std::nullopt;
  return hmac_hex(handover_->ticket, line("corvetail ticket", nonce));
}

std::optional<std::string> PageProofs::stream_ticket_proof(std::string_view nonce) const {
  if (!handover_) return std::nullopt;
  return hmac_hex(handover_->ticket, line("corvetail stream ticket", nonce));
}

std::optional<std::string> PageProofs::claim_proof() const {
  if (!handover_) return std::nullopt;
  return hmac_hex(handover_->ticket, "corvetail claim\n" + port_ + "\n" + start_);
}

std::optional<std::string> PageProofs::account_proof(std::string_view nonce) const {
  if (!handover_ || !handover_->handed_in) return std::nullopt;
  return hmac_hex(*handover_->handed_in, line("corvetail account", nonce));
}

std::optional<std::string> PageProofs::wrapped_key(std::string_view nonce) const {
  if (!handover_ || !handover_->handed_in) return std::nullopt;
  return wrapped(launch_key_, "corvetail key", nonce);
}

std::optional<std::string> PageProofs::wrapped_ticket(std::string_view nonce) const {
  if (!handover_ || !handover_->handed_in) return std::nullopt;
  return wrapped(handover_->ticket, "corvetail ticket pad", nonce);
}

std::string PageProofs::hello_answer(std::string_view nonce) const {
  nlohmann::json answer{{"start", start_}, {"proof", hello_proof(nonce)}};
  if (handover_) answer["ticket_proof"] = *ticket_proof(nonce);
  if (handover_ && handover_->handed_in) {
    answer["account"] = *account_proof(nonce);
    answer["key"] = *wrapped_key(nonce);
    answer["ticket"] = *wrapped_ticket(nonce);
  }
  return answer.dump();
}

std::string PageProofs::stream_heartbeat(std::string_view nonce) const {
  nlohmann::json beat{{"start", start_}, {"proof", stream_proof(nonce)}};
  if (handover_) beat["ticket_proof"] = *stream_ticket_proof(nonce);
  return beat.dump();
}

std::string PageProofs::claim_answer(std::string_view nonce, const SecretBytes& handover, bool with_ticket) const {
  const auto secret = hex_of(*port_secret_);
  const auto handed = hex_of(handover);
  const auto ticket = hex_of(handover_->ticket);
  const auto text = line("corvetail claimed", nonce) + "\n" + secret + "\n" + handed + "\n" + ticket;
  const auto proof = hmac_hex(with_ticket ? handover_->ticket : launch_key_, text);
  return nlohmann::json{{"secret", secret}, {"handover", handed}, {"ticket", ticket}, {"proof", proof}}.dump();
}

}  // namespace corvetail::app
