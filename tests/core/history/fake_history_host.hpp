/*
 * Implements HistoryHost on plain public fields: a test fills the peer lists and flags, runs the
 * code, then reads the recorded calls in the order they came.
 */
#pragma once
// A history host whose tables the test sets and whose requests it records.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/history/backfill_run.hpp"

namespace corvetail::core::testing {

class FakeHistoryHost : public HistoryHost {
 public:
  std::vector<p2p::PeerId> connected_nerves() override { return nerves; }
  bool is_metered() override { return metered; }
  bool is_foreground() override { return foreground; }
  // Derived from the siblings list, so a peer the test never listed counts as not a sibling.
  bool is_not_sibling(const p2p::PeerId& peer) override {
    return std::find(siblings.begin(), siblings.end(), peer) == siblings.end();
  }
  std::vector<p2p::PeerId> connected_siblings() override { return siblings; }
  bool sibling_speaks_recon(const p2p::PeerId& peer) override { return recon.contains(peer); }
  void send_history_request(const p2p::PeerId& peer, const std::string&, std::int64_t after) override {
    sent.emplace_back(peer, after);
  }
  // Changes the table itself, so sibling_speaks_recon answers false for this peer from then on.
  void mark_sibling_no_recon(const p2p::PeerId& peer, std::string_view) override { recon.erase(peer); }
  bool take_sibling_cut(const std::string& group_id) override {
    const bool taken = resume.take(group_id);
    // Counts only the takes that found something in resume; a take that returns false leaves the
    // counter as it was.
    cuts_taken += taken ? 1 : 0;
    return taken;
  }
  void set_sync_phase(const std::string& group_id, std::uint8_t phase) override { phases.emplace_back(group_id, phase); }
  void note_source_event(const std::string&, const p2p::PeerId& source, const SourceEvent& event) override {
    // Only the source and the kind are kept; the group and the event's counts are dropped.
    source_events.emplace_back(source, event.kind);
  }

  std::vector<p2p::PeerId> nerves;
  std::vector<p2p::PeerId> siblings;
  std::set<p2p::PeerId> recon;
  bool metered = false;
  bool foreground = true;
  std::vector<std::pair<p2p::PeerId, std::int64_t>> sent;
  std::vector<std::pair<std::string, std::uint8_t>> phases;
  std::vector<std::pair<p2p::PeerId, SourceEvent::Kind>> source_events;
  OpeningResume resume;
  int cuts_taken = 0;
};

}  // namespace corvetail::core::testing
