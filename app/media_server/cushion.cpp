/*
 * Estimates when a player's buffer runs dry. A playlist is stored with its parsed durations under
 * a new generation; a lookup turns a segment's id into a context carrying that generation, which
 * the calls that note a served segment and read the clock get back. If the playlist was replaced
 * meanwhile, the generations differ and the old context changes nothing. Clock values are seconds
 * since the entry was created.
 */
#include "app/media_server/cushion.hpp"

#include <spdlog/spdlog.h>

#include <cctype>
#include <charconv>
#include <cmath>

#include "app/media_server/segments/manifest_lines.hpp"

namespace corvetail::app {
namespace {

constexpr auto kForgetAfter = std::chrono::seconds(3600);
constexpr auto kYoung = std::chrono::seconds(60);

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

double seconds_between(CushionClock::time_point from, CushionClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::vector<double> playlist_durations(std::string_view playlist) {
  constexpr std::string_view kTag = "#EXTINF:";
  std::vector<double> durations;
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    const std::string_view line = trim(playlist.substr(0, end));
    playlist = end == std::string_view::npos ? std::string_view() : playlist.substr(end + 1);
    if (!line.starts_with(kTag)) continue;
    const std::string_view number = trim(line.substr(kTag.size()).substr(0, line.substr(kTag.size()).find(',')));
    double value = 0;
    const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must fill the whole field up to the comma: "6.006," gives 6.006, while "6.0s,"
    // adds no element.
    if (error != std::errc() || at != number.data() + number.size() || number.empty()) continue;
    // from_chars also accepts "inf" and "nan"; storing 0 for them keeps the clock's sums finite.
    durations.push_back(std::isfinite(value) && value > 0 ? value : 0);
  }
  return durations;
}

void CushionTable::remember_playlist(std::string_view video_cid, std::string playlist, CushionClock::time_point now) {
  auto durations = std::make_shared<const std::vector<double>>(playlist_durations(playlist));
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.touched >= kForgetAfter; });
  ++generation_;
  entries_.insert_or_assign(std::string(video_cid),
                            Entry{std::nullopt, 0, now, now, std::move(playlist), std::move(durations), generation_});
}

std::optional<CushionContext> CushionTable::cushion_context(std::string_view video_cid, std::string_view segment_cid,
                                                            bool is_init, bool whole_on_disk,
                                                            CushionClock::time_point now) {
  // An init or a finished video returns before the entry is touched, so it does not use up the
  // first lookup.
  if (is_init || whole_on_disk) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(video_cid);
  if (found == entries_.end()) return std::nullopt;
  Entry& entry = found->second;
  entry.touched = now;
  // Set even when the segment turns out not to be in the playlist: the log line comes once, and a
  // later lookup is no longer fresh.
  const bool looked_up_before = std::exchange(entry.looked_up, true);
  const bool young = now - entry.created < kYoung;
  const auto index = find_segment_line(entry.playlist, segment_cid);
  if (!index) {
    if (!looked_up_before) {
      spdlog::info("[COLCHÓN] {}: no retiene — el segmento no está en el manifiesto", video_cid.substr(0, 16));
    }
    return std::nullopt;
  }
  return CushionContext{entry.durations, *index, entry.generation, !looked_up_before && young};
}

// The caller must hold `mutex_` and use the pointer only while it does.
CushionTable::Entry* CushionTable::live_entry(std::string_view video_cid, std::uint64_t generation) {
  const auto found = entries_.find(video_cid);
  if (found == entries_.end() || found->second.generation != generation) return nullptr;
  return &found->second;
}

void CushionTable::note_segment_served(std::string_view video_cid, const CushionContext& context,
                                       CushionClock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry* entry = live_entry(video_cid, context.generation);
  if (entry == nullptr) return;
  const std::size_t i = context.segment_index;
  double duration = i < context.durations->size() ? (*context.durations)[i] : 0;
  if (!std::isfinite(duration) || duration <= 0) duration = 0;
  double start = seconds_between(entry->created, now);
  // A segment that follows the last one is appended to the buffer's end unless that has passed.
  // With 6 s segments, segment 0 served at 1 s ends at 7; segment 1 served at 2 s ends at 13, but
  // served at 9 s it ends at 15. After a jump the clock starts again from now.
  if (i > 0 && entry->last_served == i - 1 && !std::isnan(entry->buffer_end)) start = std::max(start, entry->buffer_end);
  entry->buffer_end = start + duration;
  entry->last_served = i;
  entry->touched = now;
}

ClockState CushionTable::playback_clock_state(std::string_view video_cid, const CushionContext& context,
                                              CushionClock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry* entry = live_entry(video_cid, context.generation);
  const std::size_t i = context.segment_index;
  // Only the direct successor of the last served segment can be judged; testing for 0 first keeps
  // `i - 1` from wrapping.
  if (entry == nullptr || i == 0 || entry->last_served != i - 1) return {};
  const double at = seconds_between(entry->created, now);
  // With a buffer end of 7, a request at 5 s is Playing and one at 9.5 s is RanDry by 2.5.
  if (at <= entry->buffer_end) return {ClockState::Kind::Playing, 0};
  return {ClockState::Kind::RanDry, at - entry->buffer_end};
}

std::size_t CushionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvetail::app
