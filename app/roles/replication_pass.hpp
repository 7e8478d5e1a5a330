#pragma once
// One pass of the replication census, every 5 s: which own pieces are looked at, which Lethe
// nodes are asked about them, and the three exchanges. A probe asks the chosen holders the
// census does not list yet whether they hold pieces below three copies; a node that says no
// is asked to fetch the piece (a push), subject to a start delay for pieces that are not own,
// caps per node and per pass, and a 30 s hold after a failed push; a listed holder of a piece
// whose re-check is due is asked again, and a no withdraws the copy.
//
// A yes is only a node's word, and any node can give it. So every yes, first or re-check, is
// put to the test: the node must give back a range of the piece drawn at random, byte for byte
// as this node holds it. A copy is counted only once shown; the copies an earlier run stored
// too, which are asked about again and tested before they count. Only a piece whose file is no
// longer here cannot be tested: a copy shown before it went stays counted while its node says
// yes at each re-check (a word needs no bytes), and goes at its first no. What the node answers
// decides what follows, as far as the answer tells:
//   - other bytes, or its word that it has none: it claimed what it cannot show. It loses every
//     copy it is counted for and is left out of the census for ten minutes;
//   - no answer in time (slow, or silent on purpose): the copy is not counted, and a counted one
//     tested at its re-check goes, but the node keeps its other copies; it is left out for a
//     minute, and a third silence in a row counts as a copy it cannot show;
//   - this node's own bytes cannot be read (the user moved or deleted the file): that says
//     nothing of the node. Nothing is asked, the node keeps what it is counted for, and the
//     piece's presence here is looked at again.
// Once a node failed a test of a pass (other bytes, its word, or silence), the pass asks it
// nothing more: a node that claims hundreds of pieces and answers none holds the pass for one
// time limit, not one per claim.
//
// A piece whose file is no longer here has no range to compare, and nothing to push from; yet a
// node may well hold it, taken from someone who received it. The nodes that signed for such an
// own piece are asked about it, once per attestation, and a yes is shown whole: the node gives
// back the whole piece, range after range, and the copy counts once those bytes hash to the
// piece's id, which names them. A pass spends at most five seconds on these ranges; a piece
// too large for one pass is taken up where it was left in the next. Its length must be the one
// the record gives the piece (sealed, 16 bytes more), so that a node cannot make this one fetch
// more than the piece. Other bytes, or a no at any range, is a copy it cannot show; silence is
// silence, and the showing goes on after the node's minute out.
//
// A pass works on copies (watchlist, what the disk holds, the holder choice) and reads the
// census one piece at a time, so that no lock is held while it waits on the network; its
// results are applied by the pass alone. Times are readings of the monotonic clock.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/uploads/confirmed_copies.hpp"
#include "app/state/uploads/copy_check.hpp"
#include "app/state/uploads/replication_cells.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"
#include "tl/expected.hpp"

namespace corvetail::app::roles {

inline constexpr std::size_t kReplicaTarget = 3;
inline constexpr std::size_t kCensusWindow = 1500;
inline constexpr std::size_t kCensusBatchMax = 500;

/// A copy added to (`confirmed`) or withdrawn from the census.
struct CensusChange {
  std::string cid;
  p2p::PeerId peer;
  bool confirmed = false;
  bool operator==(const CensusChange&) const = default;
};

struct PushJob {
  std::string cid;
  std::string mime;
  p2p::PeerId peer;
  std::uint64_t size = 0;
  bool own = false;
};

enum class PushResult { Failed = 0, Accepted = 1, Skipped = 2 };

/// The pieces held back from a push, by cause, and what went and came back.
struct CensusCounters {
  std::uint64_t pushes = 0;
  std::uint64_t confirmations = 0;
  std::uint64_t held_by_delay = 0;
  std::uint64_t held_by_cap = 0;
  std::uint64_t held_by_failure = 0;
};

using app::CopyCheck;
using app::kRefutedHold;
/// How long a node that left a copy test unanswered is left out, and the silences in a row
/// that count as a copy it cannot show.
inline constexpr p2p::Duration kSilenceHold = std::chrono::seconds(60);
inline constexpr std::uint32_t kSilencesRefute = 3;
/// How long a silence counts towards a run: a node that keeps silent is asked again a minute
/// after each silence and caught within minutes, while a slow node's rare silences, hours
/// apart, never add up.
inline constexpr p2p::Duration kSilenceRunLife = std::chrono::seconds(1800);

/// The ranges a piece whose file is gone here is asked in, and the time a pass spends on them.
inline constexpr std::uint32_t kWholeRange = 512 * 1024;
inline constexpr p2p::Duration kWholeTimePerPass = std::chrono::seconds(5);

/// A copy of a piece whose file is gone here, being shown whole: its length as the node gave it
/// (0 until it did), and the SHA-256 of the bytes it gave back so far.
struct WholeShowing {
  std::uint64_t length = 0;
  std::uint64_t next = 0;
  std::shared_ptr<core::Sha256> hash = std::make_shared<core::Sha256>();
};

/// A node's copy tests left unanswered, in a row: when the last was, and how many.
struct Silences {
  p2p::Instant last;
  std::uint32_t in_a_row = 0;
};

/// What the census task keeps in memory between passes.
struct CensusMemory {
  std::uint64_t node_seed = 0;
  std::map<std::string, p2p::Instant> last_scheduled;
  std::map<std::string, p2p::Instant> pending_since;
  std::map<p2p::PeerId, p2p::Instant> push_failed_at;
  std::map<p2p::PeerId, std::map<std::string, p2p::Instant>> in_flight;
  /// When each node last failed to show a copy it claimed, while it is left out for it.
  std::map<p2p::PeerId, p2p::Instant> caught_at;
  /// The nodes whose latest copy test went unanswered, while that silence counts towards a run
  /// (a test shown ends the run, and so does the node being caught).
  std::map<p2p::PeerId, Silences> silences;
  /// Copies an earlier run stored, by piece, not counted until their node shows them again (or,
  /// for a piece whose file is no longer here, says it still holds it).
  std::map<std::string, std::set<p2p::PeerId>> unproven;
  /// The copies of pieces whose file is gone here that their nodes are showing whole.
  std::map<CopyPair, WholeShowing> showing;
  /// Per node and gone piece it signed for, the attestation (ns) it was last asked about it on.
  std::map<CopyPair, std::uint64_t> asked_on;
  std::uint64_t window_cursor = 0;
  CensusCounters counters;
};

/// The last 8 bytes of the peer id's byte form read big-endian (shorter forms right-aligned).
std::uint64_t census_node_seed(ByteView own_peer);

/// Seconds a piece that is not own waits from when it was first considered for a push: the
/// first 16 characters of its id read as hex (0 when they are not all hex), mixed with the seed.
std::uint64_t push_start_delay_seconds(std::uint64_t node_seed, std::string_view cid);

/// What a node gave back of a piece it claims, or the verdict its failure comes to (`Refuted`
/// or `Unanswered`).
using LengthGiven = tl::expected<std::uint64_t, CopyCheck>;
using RangeGiven = tl::expected<Bytes, CopyCheck>;

/// How the pass reaches the Lethe nodes.
struct CensusExchanges {
  /// One answer byte per id, in order; none when no answer came in time.
  std::function<p2p::BoxFuture<std::optional<Bytes>>(p2p::PeerId, std::vector<std::string>)> has_cids;
  std::function<p2p::BoxFuture<PushResult>(PushJob)> push;
  /// The node answered a query now.
  std::function<void(const p2p::PeerId&)> note_answer;
  /// Whether the node gives back a range of the piece drawn at random exactly as this node
  /// holds it (`size` bytes on disk here).
  std::function<p2p::BoxFuture<CopyCheck>(p2p::PeerId, std::string, std::uint64_t)> shows_copy;
  /// The node's length of a piece, and a range of its bytes, each within a copy test's time.
  std::function<p2p::BoxFuture<LengthGiven>(p2p::PeerId, std::string)> piece_length;
  std::function<p2p::BoxFuture<RangeGiven>(p2p::PeerId, std::string, std::uint64_t, std::uint32_t)> piece_range;
  /// The monotonic clock, which bounds the time a pass asks for ranges of gone pieces.
  std::function<p2p::Instant()> clock;
};

struct PassInputs {
  std::vector<WatchedPiece> watchlist;
  /// Content id -> bytes found on disk.
  std::map<std::string, std::uint64_t> on_disk;
  /// The Lethe nodes chosen to keep a content id, best first.
  std::function<std::vector<p2p::PeerId>(std::string_view)> holders;
  /// Whether pushes are held back now (lower caps; every push is skipped).
  bool paused = false;
  p2p::Instant now;
  /// The Lethe nodes known now: only they are asked about the copies an earlier run stored, and
  /// about the gone pieces they signed for.
  std::set<p2p::PeerId> known;
  /// The nodes that signed for a content id, each with its latest attestation's time (ns).
  std::function<std::map<p2p::PeerId, std::uint64_t>(std::string_view)> attested;
};

/// The replica count per watched id over the census.
std::map<std::string, std::size_t> count_replicas(const std::vector<WatchedPiece>& watchlist,
                                                  const ConfirmedCopies& census);

/// Runs the pass; the changes it made to the census, in order.
p2p::Task<std::vector<CensusChange>> run_replication_pass(CensusMemory& memory, ConfirmedCopies& census,
                                                          PassInputs inputs, const CensusExchanges& exchanges);

}  // namespace corvetail::app::roles
