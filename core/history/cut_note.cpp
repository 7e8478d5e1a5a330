/*
 * Converts a cut note to and from its comma-separated text and keeps it as one setting per group.
 * Reading goes from the setting through split_commas to parse_cut_note, and writing goes through
 * format_cut_note, which picks the shortest form that holds the fields present.
 */
#include "core/history/cut_note.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// Empty fields are kept, so "5,,7" gives three parts and an empty text gives one. The parts are
// views into the text, which must outlive them.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

std::string cut_note_key(std::string_view group_id) { return "hist:cut:" + std::string(group_id); }

std::optional<CutNote> parse_cut_note(std::string_view text) {
  const auto parts = split_commas(trim_white_space(text));
  // The number of fields alone decides the form, so two or four are refused before anything is
  // parsed.
  if (parts.size() != 1 && parts.size() != 3 && parts.size() != 5) return std::nullopt;
  std::int64_t numbers[3] = {};
  for (std::size_t i = 0; i < std::min<std::size_t>(parts.size(), 3); ++i) {
    auto number = parse_config_int(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  CutNote note{numbers[0], std::nullopt, 0, std::nullopt, false};
  if (parts.size() == 1) return note;
  note.sibling_total = numbers[1];
  note.measured_at = numbers[2];
  if (parts.size() == 3) return note;
  auto peer = p2p::PeerId::from_str(parts[3]);
  // The flag must be exactly 1 or 0; a blank beside it makes the whole note unreadable.
  if (!peer || (parts[4] != "1" && parts[4] != "0")) return std::nullopt;
  note.sibling = *peer;
  note.exact = parts[4] == "1";
  return note;
}

std::string format_cut_note(const CutNote& note) {
  // The total decides first: without it, measured_at and the sibling are not written. Floor 100,
  // total 250 and time 90 without a sibling give "100,250,90".
  if (!note.sibling_total) return std::to_string(note.floor);
  if (!note.sibling) return fmt::format("{},{},{}", note.floor, *note.sibling_total, note.measured_at);
  return fmt::format("{},{},{},{},{}", note.floor, *note.sibling_total, note.measured_at, note.sibling->to_base58(),
                     note.exact ? "1" : "0");
}

std::optional<CutNote> read_cut_note(SqliteStore& store, std::string_view group_id) {
  auto text = get_config(store, cut_note_key(group_id));
  if (!text || !*text) return std::nullopt;
  return parse_cut_note(**text);
}

Result<void> write_cut_note(SqliteStore& store, std::string_view group_id, const CutNote& note) {
  return set_config(store, cut_note_key(group_id), format_cut_note(note));
}

}  // namespace corvetail::core
