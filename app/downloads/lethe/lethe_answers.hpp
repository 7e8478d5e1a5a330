#pragma once
// What this node answers other nodes' lethe-query requests with: whether it holds content ids
// (a Lethe fragment, or else the object's file under the media folder), the fragments of a
// shard stored since a time, signed attestations of what it holds, and whether it takes an
// offered object for backup. The answers read the store and the disk in place: the network
// task calls them between two events.
//
//   LetheAnswers answers(parts);
//   auto ack = answers.answer(peer, offer);   // an accepted Notify went to the ingest
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/downloads/lethe/ingest_request.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "core/node/lethe_query_codec.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint32_t kShardListingMax = 1000;

struct LetheAnswerParts {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  /// Signs the attestations of what the node holds.
  std::shared_ptr<const p2p::Keypair> identity;
  std::shared_ptr<LetheSettingsCell> settings;
  /// Hands an accepted offer to the ingest's notice queue; false when the queue has no room,
  /// and the offer is refused. None while no ingest runs, and then no offer is taken.
  std::function<bool(IngestRequest)> take_offer;
  std::function<std::uint64_t()> now_ns;
  /// The clock of the log budget of accepted offers, which any peer can send.
  std::function<p2p::Instant()> monotonic_now = [] { return p2p::Clock::now(); };
};

class LetheAnswers {
 public:
  explicit LetheAnswers(LetheAnswerParts parts);

  core::lethe_response::HasCid answer(const p2p::PeerId& peer, const core::lethe_request::HasCid& asked);
  /// At most 1,000 content ids, oldest first; `more` when the page is full. A store error
  /// answers an empty page ending at 0.
  core::lethe_response::ListByShardResp answer(const p2p::PeerId& peer, const core::lethe_request::ListByShard& asked);
  core::lethe_response::HasCidsResp answer(const p2p::PeerId& peer, const core::lethe_request::HasCids& asked);
  /// An attestation for each content id held, in the order asked; the others are left out.
  core::lethe_response::AttestationResponse answer(const p2p::PeerId& peer,
                                                   const core::lethe_request::AttestationQuery& asked);
  /// Refused while the role is off, outside the node's shard and for a fragment already kept.
  /// The accepted ones are logged within a `LogBudget`.
  core::lethe_response::NotifyAck answer(const p2p::PeerId& peer, const core::lethe_request::Notify& offer);

 private:
  std::filesystem::path media_root() const;
  bool holds(const std::string& cid, const std::filesystem::path& root) const;

  LetheAnswerParts parts_;
  p2p::LogBudget accepted_log_{"[LETHE-NOTIFY]", "accepted offer"};
};

}  // namespace corvetail::app::downloads
