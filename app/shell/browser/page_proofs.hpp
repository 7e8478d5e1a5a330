#pragma once
// What the page and its program show each other, so that what one start hands out is good for
// that start alone: whoever listens on the page's port while the program is off (another user of
// the machine, say), and whoever saw one start's printed address, hear only values that prove
// nothing to anyone else and open nothing later.
//
// Each value is HMAC-SHA256 as 64 lower-case hex digits over ASCII lines joined by '\n'. Keyed
// with the 32 bytes the launch key's hex digits spell:
//   hello proof    "corvetail hello\n<port>\n<nonce>\n<start>"   GET /hello: the program holds the key
//   call token     "corvetail calls\n<port>\n<start>"            what the page shows on calls and events
//   stream proof   "corvetail stream\n<port>\n<nonce>\n<start>"  the first heartbeat of an event stream
// keyed with this start's ticket (page_handover.hpp), which only the page that took the start and
// the pages of its browser after it hold:
//   ticket proof   "corvetail ticket\n<port>\n<nonce>\n<start>"         GET /hello: this start is the ticket's
//   stream ticket  "corvetail stream ticket\n<port>\n<nonce>\n<start>"  the first heartbeat, beside the stream proof
//   claim          "corvetail claim\n<port>\n<start>"                   what such a page shows to claim the start
// keyed with the handover secret the start proves (the one the last start taken on this port made
// for the next), which a page that took that start keeps in memory only, so that it can meet a
// start with another key:
//   account proof  "corvetail account\n<port>\n<nonce>\n<start>"
//   key pad        "corvetail key\n<port>\n<nonce>\n<start>"         the launch key's 32 bytes XOR it
//   ticket pad     "corvetail ticket pad\n<port>\n<nonce>\n<start>"  the ticket's 32 bytes XOR it
// and the answer to a claim, keyed with the ticket when the claim showed it, else with the key:
//   claimed        "corvetail claimed\n<port>\n<nonce>\n<start>\n<secret>\n<handover>\n<ticket>"
// The port's page secret, which only a claim answers, is HMAC-SHA256 of "corvetail page\n<port>"
// keyed with the account's page secret (page_secret.hpp): what the page seals its storage under.
// <port> is in decimal, <nonce> is the page's fresh 64 hex digits, <start> the start's id
// (program_heartbeat.hpp), <secret>, <handover> and <ticket> the claim's answers in hex. The
// labels keep every value apart from the others, the nonce keeps the answers to /hello, which
// anyone may ask, from serving as a proof the page would take, and the claimed proof keeps a
// listener that takes the port between the page's proof and its claim from answering the claim.
// The stream proves the ticket as well as the key: a page that holds the ticket trusts no stream
// without it, since whoever saw the printed address can prove the key on a port he took between
// the page's /hello and its stream.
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

/// Whether `nonce` is 64 lower-case hex digits, the only nonce a proof is made for.
bool well_formed_nonce(std::string_view nonce);

/// HMAC-SHA256 of `message` keyed with `key`, in hex.
std::string hmac_hex(const SecretBytes& key, std::string_view message);

/// What a start shows of its handover (page_handover.hpp): its ticket, and the handover secret it
/// proves when an earlier start on the port made one.
struct StartHandover {
  SecretBytes ticket;
  std::optional<SecretBytes> handed_in;
};

/// The proofs of one start of the program serving on one port with one launch key.
class PageProofs {
 public:
  /// `launch_key`: the key's bytes; `account_secret`: the account's page secret, when it has one;
  /// `handover`: this start's, when it has one.
  PageProofs(const SecretBytes& launch_key, std::uint16_t port, std::string start,
             std::optional<SecretBytes> account_secret = std::nullopt,
             std::optional<StartHandover> handover = std::nullopt);

  std::string hello_proof(std::string_view nonce) const;
  std::string stream_proof(std::string_view nonce) const;
  const std::string& call_token() const { return call_token_; }

  /// The page secret of this port, in hex; nothing without an account secret.
  std::optional<std::string> port_secret() const;
  /// Nothing without a handover.
  std::optional<std::string> ticket_proof(std::string_view nonce) const;
  std::optional<std::string> stream_ticket_proof(std::string_view nonce) const;
  std::optional<std::string> claim_proof() const;
  /// Nothing without a handover secret to prove.
  std::optional<std::string> account_proof(std::string_view nonce) const;
  /// The launch key XOR the key pad, in hex.
  std::optional<std::string> wrapped_key(std::string_view nonce) const;
  /// The ticket XOR the ticket pad, in hex.
  std::optional<std::string> wrapped_ticket(std::string_view nonce) const;

  /// /hello's JSON answer: {"start", "proof"}, with a handover "ticket_proof" and, with a
  /// handover secret to prove, {"account", "key", "ticket"}.
  std::string hello_answer(std::string_view nonce) const;
  /// The first heartbeat of a stream opened with `nonce`: {"start", "proof"}, with a handover
  /// "ticket_proof" (the stream ticket's).
  std::string stream_heartbeat(std::string_view nonce) const;
  /// A granted claim's JSON answer: {"secret", "handover", "ticket", "proof"}, the proof keyed with
  /// the ticket when the claim showed it. Needs an account secret and a handover.
  std::string claim_answer(std::string_view nonce, const SecretBytes& handover, bool with_ticket) const;

 private:
  std::string line(std::string_view label, std::string_view nonce) const;
  std::string wrapped(const SecretBytes& value, std::string_view label, std::string_view nonce) const;

  SecretBytes launch_key_;
  std::string port_;
  std::string start_;
  std::optional<SecretBytes> port_secret_;
  std::optional<StartHandover> handover_;
  std::string call_token_;
};

}  // namespace corvetail::app
