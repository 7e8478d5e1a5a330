#pragma once
// Range-based set reconciliation: two nodes find, in a few round trips and without sending
// their sets, which items one of them lacks.
//
// The requester runs a `ReconSession`: its first message is one fingerprint over all its
// items; the responder (`respond`, stateless) answers every differing range with its items
// when it holds at most 32 there, or with sixteen finer fingerprints, and settles agreeing
// ranges with `Skip`. The requester keeps asking about the ranges that still differ until
// all are settled (`Done`) or the round cap is reached. What the responder listed and the
// requester lacks gathers in `need`; with `learn_peer_lacks`, what the requester holds in a
// listed range and the responder does not gathers in `peer_lacks`.
//
// Every message stays under its side's cap. A message that cannot say everything is closed
// early by a fingerprint to infinity over what is left, which the next round takes up again;
// the 23-byte reserve of the range builder guarantees room for that closing range.
//
// Item lists are sorted and free of duplicates, and every call takes the current list anew:
// the caller's set may change between rounds.
//
// Range fingerprints come from an index of prefix sums over the item ids (recon_id_index.hpp):
// the session keeps one for all its rounds, so each of its items is hashed once however many
// rounds ask about it; a responder hashes only the ranges a request asks about.
#include <cstdint>
#include <optional>
#include <set>
#include <span>

#include "core/recon/range_builder.hpp"
#include "core/recon/range_set.hpp"
#include "core/recon/recon_error.hpp"
#include "core/recon/recon_fingerprint.hpp"
#include "core/recon/recon_id_index.hpp"

namespace corvetail::core {

/// Below this a cap could not hold a split answer with its closing range.
inline constexpr std::uint64_t kReconSizeCapMin = 447;
/// Items a responder lists outright instead of splitting the range.
inline constexpr std::uint64_t kReconListMax = 32;

struct ReconLimits {
  std::uint64_t max_request = 262'144;  // largest message a requester sends and a responder accepts
  std::uint64_t max_reply = 262'144;    // largest message a responder sends and a requester accepts
  std::uint32_t max_rounds = 12;        // most requests of one session
  bool operator==(const ReconLimits&) const = default;
};

/// InvalidLimits when a size cap is below 447 or the round cap is 0.
ReconResult<void> check_recon_limits(const ReconLimits& limits);

enum class SessionState { Idle, AwaitingReply, Done, Failed };

class ReconSession {
 public:
  /// A session in `Idle`; fails with InvalidLimits on limits `check_recon_limits` refuses.
  static ReconResult<ReconSession> create(const ReconKey& key, const ReconLimits& limits, bool learn_peer_lacks,
                                          ReconItemIdFn item_id = recon_item_id);

  /// The first message: one fingerprint to infinity over all of `items`.
  ReconResult<Bytes> start_session(std::span<const ReconItem> items);

  /// Takes the responder's answer; gives the next message, or nothing once every range is
  /// settled. A reply over `max_reply`, an undecodable one or the round cap with ranges still
  /// differing leave the session `Failed`.
  ReconResult<std::optional<Bytes>> handle_reply(std::span<const ReconItem> items, ByteView reply);

  const ReconKey& key() const { return index_.key(); }
  const ReconLimits& limits() const { return limits_; }
  SessionState state() const { return state_; }
  bool learn_peer_lacks() const { return learn_peer_lacks_; }
  /// Items the responder holds and the requester lacks.
  const std::set<ReconItem>& need() const { return need_; }
  /// Items the requester holds and the responder lacks (with `learn_peer_lacks` only).
  const std::set<ReconItem>& peer_lacks() const { return peer_lacks_; }
  std::uint32_t rounds() const { return rounds_; }
  std::uint32_t overflows() const { return overflows_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t bytes_received() const { return bytes_received_; }

 private:
  ReconSession(const ReconKey& key, const ReconLimits& limits, bool learn_peer_lacks, ReconItemIdFn item_id)
      : limits_(limits), index_(key, item_id), learn_peer_lacks_(learn_peer_lacks) {}

  ReconResult<std::optional<Bytes>> fail(ReconError error);
  void forget_settled(std::span<const ReconItem> items);
  void take_listing(std::span<const ReconItem> local, const std::vector<ReconItem>& listed);
  Bytes send(const RangeBuilder& builder);

  ReconLimits limits_;
  // The session's ids, kept across rounds: each item is hashed once per session.
  ReconIdIndex index_;
  std::set<ReconItem> need_;
  std::set<ReconItem> peer_lacks_;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t bytes_received_ = 0;
  std::uint32_t rounds_ = 0;
  std::uint32_t overflows_ = 0;
  SessionState state_ = SessionState::Idle;
  bool learn_peer_lacks_ = false;
};

/// The responder's answer to one request message, from its current `items` and the key the
/// request carried. With `want`, a differing range where it holds nothing is answered with an
/// empty list (so the requester learns what it lacks) rather than with `Skip`.
ReconResult<Bytes> respond(std::span<const ReconItem> items, const ReconKey& key, bool want, ByteView request,
                           const ReconLimits& limits, ReconItemIdFn item_id = recon_item_id);
/// The same answer with the ids taken from, and added to, `ids` (made for the request's key):
/// a caller that keeps it across the requests of one session hashes each item once per session.
ReconResult<Bytes> respond(std::span<const ReconItem> items, ReconIdIndex& ids, bool want, ByteView request,
                           const ReconLimits& limits);

}  // namespace corvetail::core
