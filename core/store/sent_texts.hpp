#pragma once
// The own texts sent under a send id, the page's own random name for one press of Enviar. A page
// offers a text again under the same id when it cannot know whether the program took it: it was
// reloaded or closed while the program slept, or another of its tabs holds the text too. Each id
// is kept with the message its send made, so that a repeat is answered with that message and
// nothing goes twice. An id is kept kSentTextsKeptSeconds after its send, longer than a page
// offers a text again (a week), and the older ones go as each new one is kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kSentTextsKeptSeconds = 30 * 24 * 3600;

struct SentText {
  std::string group_id;
  std::string message_id;
};

/// The send that `send_id` made, when it is kept.
Result<std::optional<SentText>> find_sent_text(SqliteStore& store, std::string_view send_id);

/// Keeps `send_id` as the send of `sent`, at `now_s`, and forgets those sent more than
/// kSentTextsKeptSeconds before it. A send id kept already keeps its first send.
Result<void> keep_sent_text(SqliteStore& store, std::string_view send_id, const SentText& sent, std::int64_t now_s);

/// Forgets `send_id`: its send was taken back before it went.
Result<void> forget_sent_text(SqliteStore& store, std::string_view send_id);

}  // namespace corvetail::core
