/*
 * Turns the text of a blocklist document into entries, accepting two element shapes side by side.
 * The text goes through the strict JSON parser, then each element goes to the reader for its kind,
 * and both readers fill the same three texts in the order of kFields. The first error ends the
 * parse and becomes the result, so a caller gets the whole list or none of it.
 */
#include "app/content_filter/blocklist_document.hpp"

#include <array>
#include <set>
#include <string>

#include "core/invitation/strict_json.hpp"

namespace corvetail::app {
namespace {

using core::StrictJson;

// Order matters: index i here is the position in an array element and the slot in `texts`, which
// fills BlocklistEntry by position.
constexpr std::array<std::string_view, 3> kFields = {"hash", "type", "category"};

tl::unexpected<Error> refuse(std::size_t element, const std::string& why) {
  return fail("element " + std::to_string(element) + ": " + why);
}

Result<core::BlocklistEntry> entry_of_array(const StrictJson& value, std::size_t element) {
  if (value.items.size() != kFields.size()) {
    return refuse(element, "expected an array of 3 strings");
  }
  std::array<std::string, 3> texts;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (value.items[i].kind != StrictJson::Kind::String) {
      return refuse(element, "`" + std::string(kFields[i]) + "` is not a string");
    }
    texts[i] = value.items[i].text;
  }
  return core::BlocklistEntry{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

Result<core::BlocklistEntry> entry_of_object(const StrictJson& value, std::size_t element) {
  // Holds every key, known or not, so a repeated member is refused even when its name is otherwise
  // ignored. The views point into value.members, which outlives the set.
  std::set<std::string_view> seen;
  std::array<const StrictJson*, 3> found{};
  for (const auto& [key, member] : value.members) {
    if (!seen.insert(key).second) return refuse(element, "duplicate field `" + key + "`");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key == kFields[i]) found[i] = &member;
    }
  }
  std::array<std::string, 3> texts;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const std::string name(kFields[i]);
    if (!found[i]) return refuse(element, "missing field `" + name + "`");
    if (found[i]->kind != StrictJson::Kind::String) {
      return refuse(element, "`" + name + "` is not a string");
    }
    texts[i] = found[i]->text;
  }
  return core::BlocklistEntry{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

}  // namespace

Result<std::vector<core::BlocklistEntry>> parse_blocklist_document(std::string_view text) {
  auto document = core::parse_strict_json(text);
  if (!document) return tl::unexpected(document.error());
  if (document->kind != StrictJson::Kind::Array) return fail("expected a JSON array of blocklist entries");
  std::vector<core::BlocklistEntry> entries;
  entries.reserve(document->items.size());
  for (std::size_t i = 0; i < document->items.size(); ++i) {
    const StrictJson& item = document->items[i];
    if (item.kind != StrictJson::Kind::Object && item.kind != StrictJson::Kind::Array) {
      return refuse(i, "expected an object or an array of 3 strings");
    }
    // `i` counts from 0, so an error in the third element is reported as "element 2".
    auto entry = item.kind == StrictJson::Kind::Object ? entry_of_object(item, i) : entry_of_array(item, i);
    if (!entry) return tl::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace corvetail::app
