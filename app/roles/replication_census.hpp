#pragma once
// The replication census: the node's memory of which Lethe node holds which of its own
// pieces, and the loop that keeps every own piece on three of them. At start the confirmations
// stored in the last 7 days are taken as copies to ask about again (they count once shown);
// then every 5 s a pass (probe, push, verify) runs, nodes (re)entering the registry have their
// stored confirmations asked about again, every change is stored and told to the interface
// ("backup-updated"), the holders of own pieces are asked for fresh attestations at most every
// 240 s, and a progress line is written every minute.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/network_queues/command_call.hpp"
#include "app/program/launch_args.hpp"
#include "app/roles/backup_watchlist.hpp"
#include "app/roles/replication_pass.hpp"
#include "app/state/uploads/known_lethe_nodes.hpp"
#include "core/store/lethe_confirmations.hpp"

namespace corvetail::app::roles {

/// The stored confirmations (those older than 7 days deleted first) and the vault's media ids.
struct CensusSources {
  std::vector<core::LetheConfirmationPair> confirmations;
  std::vector<std::string> vault_cids;
};

CensusSources load_census_sources(core::SqliteStore& store, std::uint64_t unix_now);

/// Puts the stored pairs of own ids (only those of `from`, when given) among the copies to ask
/// about again, not into the census: a stored pair is a word of an earlier run, and counts once
/// its node shows the copy. How many pairs were new; the pairs the census
/// counts already and peer texts that are no peer id are skipped.
std::size_t admit_confirmations(const ConfirmedCopies& census, CensusMemory& memory,
                                const std::vector<core::LetheConfirmationPair>& pairs,
                                const std::set<std::string>& own, const std::set<p2p::PeerId>* from);

/// Forgets the nodes that left the registry; the ones that are new to it (still to hydrate).
std::set<p2p::PeerId> entering_nodes(std::set<p2p::PeerId>& hydrated, const std::vector<p2p::PeerId>& registry);

/// Notes each confirmation among the changes as the piece's latest backup event, at `now`.
void note_confirmed_changes(BackupEvents& events, const std::vector<CensusChange>& changes, p2p::Instant now);

/// Stores the changes in order at `unix_now`; store errors are dropped.
void persist_census_changes(core::SqliteStore& store, const std::vector<CensusChange>& changes,
                            std::int64_t unix_now);

/// The own pieces' holders to ask for attestations now, each pair at most once per 240 s.
std::map<p2p::PeerId, std::vector<std::string>> attestation_batches(
    const std::set<CopyPair>& census, const std::vector<WatchedPiece>& watchlist,
    std::map<CopyPair, p2p::Instant>& asked_at, p2p::Instant now);

struct CensusParts {
  PieceSources sources;
  ReplicationCells cells;
  std::shared_ptr<ConfirmedCopies> census;
  /// The holders are chosen among the Lethe nodes known (the registry's and the attesters of own
  /// pieces), so a node that signed for a piece is asked, and its copy put to the test.
  KnownLetheSources nodes;
  std::shared_ptr<p2p::TimerSource> timers;
  CensusExchanges exchanges;
  /// Queues an attestation query to the node (waiting for room only).
  std::function<p2p::BoxFuture<SendOutcome>(p2p::PeerId, std::vector<std::string>)> ask_attestations;
  EmitEvent emit;
};

/// The census task; never returns.
p2p::Task<void> run_replication_census(CensusParts parts);

}  // namespace corvetail::app::roles
