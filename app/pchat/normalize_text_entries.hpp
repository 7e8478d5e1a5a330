#pragma once
// The clean-up of a list of (text, number) entries that the private chat's serving side receives
// from others before it trusts it: entries it can never use are dropped and counted, the rest
// put in one order without repeats, so two lists with the same content compare equal.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvetail::app {

using TextEntry = std::pair<std::string, std::uint64_t>;

struct NormalizedTextEntries {
  std::vector<TextEntry> entries;  // ascending by number, then by text's bytes; no repeats
  std::size_t dropped = 0;         // empty or over-long texts, and the largest number
};

/// Drops an entry whose text is empty or longer than 128 bytes, or whose number is the largest
/// unsigned 64-bit value; sorts the rest and removes repeats.
NormalizedTextEntries normalize_text_entries(std::vector<TextEntry> entries);

}  // namespace corvetail::app
