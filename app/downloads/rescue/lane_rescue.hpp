#pragma once
// A lane's rescues of downloads without a live source: the download has none left (and its probe
// waits for no answer), or its only source is mute or keeps failing. `start_rescue` starts a
// rescue task (a source search and the local candidates, each asked for the object's META) at
// most once at a time and once per 15 s for a content id; `apply_rescue_result` adds the holders
// it found to the download. Peers that answered "not found" or another size are left out of the
// content id's rescues for 60 s; the download's own refused peers for good, except its Lethe
// nodes, whose copy may come later. The book belongs to one lane task and is used on it alone.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/rescue/source_rescue.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kRescueEvery = std::chrono::seconds(15);
inline constexpr auto kNotHolderFor = std::chrono::seconds(60);

struct RescueBook {
  RescueBook(std::string tag, bool background)
      : tag(std::move(tag)), background(background), results(p2p::unbounded_channel<RescueResult>()) {}

  std::string tag;
  bool background = false;
  /// Both ends kept: a rescue task reports on a copy of the sending end.
  std::pair<p2p::Sender<RescueResult>, p2p::Receiver<RescueResult>> results;
  std::map<std::string, p2p::Instant, std::less<>> recent;
  std::set<std::string, std::less<>> rescuing;
  std::map<std::string, std::unordered_map<p2p::PeerId, p2p::Instant>, std::less<>> not_holders;
};

/// What a rescue task is started with besides the download.
struct RescueHandles {
  AppState state;
  CandidateSources sources;
  p2p::PeerId own_peer;
};

/// "sin fuentes", "su única fuente {peer} está muda", "su única fuente {peer} falla".
std::string format_rescue_reason(const RescueMark& mark);

/// Whether the lane leaves the download out of its stall check: its rescue runs, or it has no
/// source while its probe still waits for answers.
bool rescue_pending(const RescueBook& book, const DownloadJob& job);

/// Starts the download's rescue task when it needs one now; true when it did.
bool start_rescue(RescueBook& book, DownloadJob& job, const RescueHandles& handles, p2p::Instant now);

/// Applies every result already reported (holders confirmed in `confirmed`, non-holders
/// forgotten there); the number of sources added to the lane's downloads.
std::size_t apply_rescue_result(RescueBook& book, std::vector<DownloadJob>& active, ConfirmedSources& confirmed,
                                p2p::Instant now);

}  // namespace corvetail::app::downloads
