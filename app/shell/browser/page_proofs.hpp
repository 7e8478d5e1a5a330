#pragma once
// What the page and its program show each other, so that the page hands its launch key to nobody:
// whoever listens on the page's port while the program is off (another user of the machine, say)
// hears only values that prove nothing to anyone else and open nothing later.
//
// Each value is HMAC-SHA256 as 64 lower-case hex digits over ASCII lines joined by '\n', keyed
// with the 32 bytes the launch key's hex digits spell:
//   hello proof    "corvetail hello\n<port>\n<nonce>\n<start>"   GET /hello: the program holds the key
//   call token     "corvetail calls\n<port>\n<start>"            what the page shows on calls and events
//   stream proof   "corvetail stream\n<port>\n<nonce>\n<start>"  the first heartbeat of an event stream
// and keyed with the page secret of the port (below), which the page learns on a proven stream and
// keeps in memory only, so that it can meet a start with another key:
//   account proof  "corvetail account\n<port>\n<nonce>\n<start>"
//   key pad        "corvetail key\n<port>\n<nonce>\n<start>"     the launch key's 32 bytes XOR it
// The page secret of a port is HMAC-SHA256 of "corvetail page\n<port>" keyed with the account's
// page secret (page_secret.hpp). <port> is in decimal, <nonce> is the page's fresh 64 hex digits,
// <start> the start's id (program_heartbeat.hpp). The labels keep every value apart from the
// others, and the nonce keeps the answers to /hello, which anyone may ask, from serving as a
// proof the page would take.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::app {

using SecretBytes = std::array<unsigned char, 32>;

/// The 32 bytes of 64 hex digits (either case); nothing for any other text.
std::optional<SecretBytes> secret_from_hex(std::string_view hex);

/// Whether `nonce` is 64 lower-case hex digits, the only nonce a proof is made for.
bool well_formed_nonce(std::string_view nonce);

/// HMAC-SHA256 of `message` keyed with `key`, in hex.
std::string hmac_hex(const SecretBytes& key, std::string_view message);

/// The proofs of one start of the program serving on one port with one launch key.
class PageProofs {
 public:
  /// `launch_key`: 64 hex digits; `account_secret`: the account's page secret, when it has one.
  PageProofs(const SecretBytes& launch_key, std::uint16_t port, std::string start,
             std::optional<SecretBytes> account_secret);

  std::string hello_proof(std::string_view nonce) const;
  std::string stream_proof(std::string_view nonce) const;
  const std::string& call_token() const { return call_token_; }

  /// The page secret of this port, in hex; nothing without an account secret.
  std::optional<std::string> port_secret() const;
  std::optional<std::string> account_proof(std::string_view nonce) const;
  /// The launch key XOR the key pad, in hex.
  std::optional<std::string> wrapped_key(std::string_view nonce) const;

  /// /hello's JSON answer: {"start", "proof"} and, with an account secret, {"account", "key"}.
  std::string hello_answer(std::string_view nonce) const;
  /// The first heartbeat of a stream opened with `nonce`: {"start", "proof"} and the port's page
  /// secret as "account" when there is one.
  std::string stream_heartbeat(std::string_view nonce) const;

 private:
  std::string line(std::string_view label, std::string_view nonce) const;

  SecretBytes launch_key_;
  std::string port_;
  std::string start_;
  std::optional<SecretBytes> port_secret_;
  std::string call_token_;
};

}  // namespace corvetail::app
