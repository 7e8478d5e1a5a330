#pragma once
// Display names: the one text every person picks for themselves and every other node shows.
//
// A name is hostile input wherever it comes from (the own profile on disk, a peer's message, a
// chat request, a link, the account state), so each of those entries passes it through
// `clean_display_name` before it is stored or shown. What the cleaning removes is what lets a
// name act on the text around it rather than be read: control characters, which break lines
// and fields, and the bidirectional marks, embeddings, overrides and isolates, which reorder
// the sentence a name is written into. The page isolates every name as well; this is the half
// that holds for every reader of the store and the logs.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/records/pchat_rules.hpp"

namespace corvetail::core {

// The most characters a display name keeps is the bound of the names in private-chat records,
// `kDisplayNameMaxChars`, applied to every display name so one name reads the same in groups,
// chats and links.

/// True for the code points a name may not carry: C0 and C1 controls (U+0000–U+001F,
/// U+007F–U+009F), the line and paragraph separators (U+2028, U+2029) and the bidirectional
/// formatting characters (U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069).
bool is_name_breaking(char32_t code_point);

/// The name as it may be stored and shown: ill-formed UTF-8 repaired (U+FFFD), every
/// name-breaking code point dropped, Unicode white space removed at both ends, then cut to its
/// first `max_chars` characters (code points, not bytes). May be empty.
std::string clean_display_name(std::string_view name, std::size_t max_chars = kDisplayNameMaxChars);

}  // namespace corvetail::core
