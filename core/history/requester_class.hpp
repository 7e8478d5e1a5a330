#pragma once
// Who asks this node for history, thumbnails or reconciliation rounds. Two labels: the class
// ("hermano", "infra", "miembro", "otro") sets the limits of what is served; the audience (a
// proven own device or not) sets the form of it. They normally agree; when they do not, each
// still governs its own half. "miembro" is a peer that asks for a page of a group it is a member
// of by this node's own proof (the group's rows, or the key it showed it holds): it has places of
// its own, so that anybody else who merely knows the group's id, asking as often as it likes,
// cannot take them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

enum class RequesterClass : std::uint8_t { Hermano = 0, Infra = 1, Otro = 2, Miembro = 3 };

/// "hermano", "infra", "miembro" or "otro", as log lines show it.
std::string_view requester_class_label(RequesterClass klass);

struct RequesterAudience {
  bool own_device = false;
  std::optional<p2p::PeerId> account;  // set only with `own_device`
  /// Asks as "miembro": besides the form anyone gets, it reads the group's signed likes and its
  /// authors' withdrawals, which would tell a stranger who is in the group.
  bool member = false;
  /// The person behind the asker (the account its device certificate names, else the asker),
  /// whom the group's rows may prove a member when the page is prepared, whatever the class.
  std::optional<p2p::PeerId> person{};
  /// The request's proof checked against the key of the group or private chat it names: the
  /// asker holds that key. A chat's partner is served the chat by this and by being its partner
  /// (page_decision.hpp).
  bool key_proven = false;
  /// The asker's own peer id, which a private chat's row may name as its partner.
  std::optional<p2p::PeerId> asker{};
};

/// "hermano" for a proven own device, else "otro".
std::string_view audience_label(const RequesterAudience& audience);

/// Per class: how many requests may be admitted and unreleased, and how many one peer may make
/// in one 60-second window.
struct ClassPolicy {
  std::uint64_t max_in_flight = 0;
  std::uint32_t max_per_window = 0;
  bool operator==(const ClassPolicy&) const = default;
};

/// History pages and reconciliation fetches.
ClassPolicy page_policy(RequesterClass klass);
/// Reconciliation rounds.
ClassPolicy round_policy(RequesterClass klass);

/// What one answer may hold for a class.
struct AnswerCaps {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  bool operator==(const AnswerCaps&) const = default;
};
AnswerCaps answer_caps(RequesterClass klass);

/// What the swarm event handling knows about the asker, each answered under its own lock.
struct RequesterFacts {
  std::function<bool(const p2p::PeerId&)> is_sibling;
  std::function<bool(const p2p::PeerId&)> is_nerve;
  std::function<bool(const p2p::PeerId&)> is_bootstrap;
  /// The device registry's `account_of` (the account for a device valid until at least
  /// now − 600 s, else the device itself).
  std::function<p2p::PeerId(const p2p::PeerId&, std::uint64_t)> account_of;
  std::optional<p2p::PeerId> own_account;  // without it no requester is a proven own device
  std::optional<p2p::PeerId> own_peer;
  /// Whether the peer (a device through its proven account) is a member of the group by this
  /// node's own proof; none: nobody is. Answered from memory, as all of these are.
  std::function<bool(const p2p::PeerId&, std::string_view group_id)> is_member;
  /// The account a device certificate names for the peer (the peer itself when none); none:
  /// every asker stands for itself.
  std::function<p2p::PeerId(const p2p::PeerId&)> person_of{};
  /// Whether the proof the peer's request carries shows it holds the group's key (the peer is a
  /// member from then on); none: no proof is taken.
  std::function<bool(const p2p::PeerId&, std::string_view group_id, ByteView proof)> proves_member;
};

struct Requester {
  RequesterClass klass = RequesterClass::Otro;
  RequesterAudience audience;
};

/// The class by the sibling map and the infrastructure sets, then, for a request about a group
/// (`group_id` not empty), by the group's members and the request's `member_proof`; the audience
/// by the device registry alone; `key_proven` when the class was left to the group's members
/// and the proof checks. The node itself is never a proven own device. A disagreement
/// between the two is logged at debug level.
Requester classify_requester(const RequesterFacts& facts, const p2p::PeerId& requester, std::uint64_t now_unix,
                             std::string_view group_id = {}, ByteView member_proof = {});

}  // namespace corvetail::core
