/*
 * Filters a list of (text, number) pairs, then sorts it and removes repeats; filtering comes
 * first, so the dropped count covers unusable entries, each copy counted, and never the repeats
 * removed later.
 */
#include "app/pchat/normalize_text_entries.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::app {
namespace {

constexpr std::size_t kLongestText = 128;

bool unusable(const TextEntry& entry) {
  return entry.first.empty() || entry.first.size() > kLongestText ||
         entry.second == std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

NormalizedTextEntries normalize_text_entries(std::vector<TextEntry> entries) {
  NormalizedTextEntries out;
  out.dropped = std::erase_if(entries, unusable);
  std::sort(entries.begin(), entries.end(), [](const TextEntry& a, const TextEntry& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  // std::unique only sees neighbours, so the sort must compare both fields.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  out.entries = std::move(entries);
  return out;
}

}  // namespace corvetail::app
