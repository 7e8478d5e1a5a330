#pragma once
// What the page and its program show each other; who may show what is page_trust.hpp's rule.
// Each value is HMAC-SHA256, as 64 lower-case hex digits, over ASCII lines joined by '\n'.
// Keyed with the launch key (the 32 bytes its hex digits spell), which only the person's own
// forwarding file holds (page_file.hpp):
//   key hello   "corvetail hello\n<port>\n<nonce>\n<start>"       GET /hello: the program holds the key
//   key claim   "corvetail claim\n<port>\n<start>"                 POST /claim with the key
// Keyed with a page's credential, the 32 bytes its browser made and handed the program with its
// first claim, which the browser keeps where no page can read them (page_trust.hpp):
//   page hello  "corvetail page hello\n<port>\n<nonce>\n<start>"  GET /hello: the program knows this browser
//   page claim  "corvetail page claim\n<port>\n<start>"           POST /claim with the credential
//   claimed     "corvetail claimed\n<port>\n<nonce>\n<start>\n<secret>\n<follows>"   a granted claim's answer
//   calls       "corvetail calls\n<port>\n<start>"                 the token calls, uploads and the stream show
//   stream      "corvetail stream\n<port>\n<nonce>\n<start>"       the event stream's first heartbeat
// And the port's page secret, what the page seals its storage under: HMAC-SHA256 of
// "corvetail page\n<port>" keyed with the account's page secret (page_secret.hpp).
// <port> is in decimal, <nonce> the page's fresh 64 hex digits, <start> the start's id
// (program_heartbeat.hpp), <secret> the port's page secret in hex, <follows> "1" or "0". The labels
// keep every value apart from the others; the nonce keeps the answers to /hello, which anyone may
// ask, and the claim's answer from serving as proofs the page would take twice; the start keeps a
// token or a claim from opening anything once its start has ended.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::app {

using SecretBytes = std::array<unsigned char, 32>;

/// The 32 bytes of 64 hex digits (either case); nothing for any other text.
std::optional<SecretBytes> secret_from_hex(std::string_view hex);

/// 64 lower-case hex digits.
std::string hex_of(const SecretBytes& bytes);

/// Whether `text` is 64 lower-case hex digits, as every nonce, start id and proof is.
bool well_formed_nonce(std::string_view text);

/// HMAC-SHA256 of `message` keyed with `key`, in hex.
std::string hmac_hex(const SecretBytes& key, std::string_view message);

/// Whether `offered` is `expected`, compared in constant time.
bool proof_matches(std::string_view expected, std::string_view offered);

/// The proofs of one start serving on one port, each made with the key or credential it is given.
class PageProofs {
 public:
  PageProofs(std::uint16_t port, std::string start);

  const std::string& start() const { return start_; }

  std::string key_hello(const SecretBytes& key, std::string_view nonce) const;
  std::string key_claim(const SecretBytes& key) const;
  std::string page_hello(const SecretBytes& credential, std::string_view nonce) const;
  std::string page_claim(const SecretBytes& credential) const;
  std::string claimed(const SecretBytes& credential, std::string_view nonce, std::string_view secret, bool follows) const;
  std::string calls(const SecretBytes& credential) const;
  std::string stream(const SecretBytes& credential, std::string_view nonce) const;
  /// The port's share of the account's page secret.
  SecretBytes port_secret(const SecretBytes& account_secret) const;

 private:
  std::string line(std::string_view label, std::string_view nonce) const;

  std::string port_;
  std::string start_;
};

}  // namespace corvetail::app
