#pragma once
// The META exchange of a chunked download's preparation: every candidate is asked at once for
// the object's META answer, providers that the source search finds meanwhile are asked too, and
// the exchange settles the object's size and type and its confirmed sources.
//
// It ends 25 s after the last event while no answer confirmed the object, 1 s after the first
// positive answer, at once on a positive answer for a small object (one chunk) or a head-only
// download, or when no request is left. When the message that carries the object gives its size,
// answers of another size are refused; when answers disagree otherwise, `choose_answered_size`
// settles it. Every size answered is noted in the node's doubts about the object, and peers the
// doubts keep out are not asked.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/downloads/candidates/source_probe.hpp"
#include "app/downloads/preparation/download_request.hpp"
#include "app/downloads/sources/source_hub.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kMetaExchangeIdle = std::chrono::seconds(25);
inline constexpr auto kMetaExchangeGrace = std::chrono::seconds(1);

/// What one preparation knows while its exchange runs; the exchange reads and extends it.
struct PreparationState {
  std::vector<p2p::PeerId> candidates;
  std::vector<p2p::PeerId> siblings;
  std::vector<p2p::PeerId> lethe_holders;
  SourceSubscription subscription;
  bool listening = true;  // the subscription has not ended
  p2p::Instant started_at;
  /// The size the message carrying the object gives; none when it gives none.
  std::optional<std::uint64_t> message_size;
  /// The size of the ".part" whose size the exchange checks again before it is resumed.
  std::optional<std::uint64_t> on_disk_size;
};

/// The settled object and its peers. `running` are the requests still unanswered, with their
/// peers and send instants in `asked`, for the source probe.
struct MetaExchangeResult {
  MetaAnswer chosen;
  std::vector<p2p::PeerId> confirmed;
  std::vector<p2p::PeerId> lethe_confirmed;
  std::vector<p2p::PeerId> refused;
  MetaRequests running;
  std::vector<std::pair<p2p::PeerId, p2p::Instant>> asked;
};

/// Runs the exchange; the error is the preparation's ("ALL_PEERS_NOT_FOUND (tried n)", "no peer
/// has file (tried n): …", "file too small for chunked transfer, use v1"). `prep` must outlive
/// the task (the caller awaits it at once).
p2p::Task<Result<MetaExchangeResult>> run_meta_exchange(const DownloadRequest& request, PreparationState& prep);

/// "[FUENTES] hermano {peer_short} confirma {cid} ({label})"
std::string format_peer_cid_label(const p2p::PeerId& peer, std::string_view cid, std::string_view label);

/// "[PeerId(\"…\"), …]", as the preparation's log lines list peers.
std::string peer_list_debug(const std::vector<p2p::PeerId>& peers);

}  // namespace corvetail::app::downloads
