/*
 * Turns a message into a small preview and sends the waiting chat's request again with it, and
 * also reads the `ReqInfo` text such a request is rebuilt from. An offer checks the chat and the
 * message, claims the chat under a mutex and hands a task to the caller's `spawn`. When the task
 * starts, it swaps the claim for a stored mark and then sends. Claim and mark together keep a chat
 * to one preview: the claim covers the time before the start, the mark the time after. A refused
 * preparation removes the mark again.
 */
#include "app/pchat/requests/request_preview.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "app/pchat/requests/request_again.hpp"
#include "app/program/log_text.hpp"
#include "app/thumbnails/image_thumbnail.hpp"
#include "core/records/pchat_rules.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {


/// The sizes and qualities a thumbnail too large for a preview is made again at, in order.
constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 8> kPreviewThumbLadder{{
    {200, 60}, {160, 55}, {128, 50}, {112, 45}, {96, 40}, {80, 35}, {64, 30}, {48, 25}}};

// The order matters: `req_info_of` picks values by these positions, and the list form of the info
// has no names but these places.
constexpr std::array<std::string_view, 7> kReqInfoKeys{"recipient_inbox_addr", "recipient_kem_pk", "via",
                                                        "via_group_id",         "via_proof",        "via_group_name",
                                                        "created_at"};

std::string preview_mark_of(std::string_view chat_id) { return "pchat:preview:" + std::string(chat_id); }

/// Two messages sent at the same moment look at the mark and claim the chat as one step.
std::mutex& preview_mark_mutex() {
  static std::mutex mutex;
  return mutex;
}

/// Chats whose re-send was handed to be launched and has not started yet (under the mutex).
std::set<std::string, std::less<>>& previews_launching() {
  static std::set<std::string, std::less<>> chats;
  return chats;
}

/// A chat's place among the launching ones, held by the re-send's task until it starts; a task
/// dropped unstarted gives it back with its frame, so nothing of the chat's one preview is spent.
class LaunchClaim {
 public:
  explicit LaunchClaim(std::string chat_id) : chat_id_(std::move(chat_id)) {}
  // The source must be left empty. Moving a `std::optional` keeps it engaged, so the destructor of
  // a moved-from claim would give the place back while the task still waits.
  LaunchClaim(LaunchClaim&& other) noexcept : chat_id_(std::exchange(other.chat_id_, std::nullopt)) {}
  LaunchClaim(const LaunchClaim&) = delete;
  LaunchClaim& operator=(const LaunchClaim&) = delete;
  LaunchClaim& operator=(LaunchClaim&&) = delete;
  // Takes the mutex itself, so a claim must not be destroyed by code that already holds it: a
  // `std::mutex` cannot be locked twice by one thread.
  ~LaunchClaim() {
    if (!chat_id_) return;
    std::lock_guard lock(preview_mark_mutex());
    previews_launching().erase(*chat_id_);
  }

  /// Writes the mark and gives the place back, as one step; false when the mark cannot be written.
  bool start(PchatService& service) {
    // Mark and place change under one lock, so no other message can look in between and find
    // neither.
    std::lock_guard lock(preview_mark_mutex());
    const bool marked = service.config_set(preview_mark_of(*chat_id_), "1");
    previews_launching().erase(*chat_id_);
    // The destructor then finds nothing to give back and cannot erase a place that a later message
    // has taken.
    chat_id_.reset();
    return marked;
  }

 private:
  std::optional<std::string> chat_id_;
};

bool has_visible_text(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos;
}

std::optional<Bytes> preview_thumbnail(const Bytes& thumb) {
  if (thumb.empty()) return std::nullopt;
  // A thumbnail that already fits is used as it is, without losing quality to another encoding.
  if (thumb.size() <= core::kPreviewThumbMaxBytes) return thumb;
  // Each step starts from the message's own thumbnail, not from the step before. If 200 at quality
  // 60 and 160 at 55 come out too large and 128 at 50 fits, that one is returned. A step that
  // fails or yields nothing just leads to the next.
  for (const auto& [side, quality] : kPreviewThumbLadder) {
    auto made = make_image_thumbnail(thumb, side, quality);
    if (made && !made->empty() && made->size() <= core::kPreviewThumbMaxBytes) return made;
  }
  return std::nullopt;
}

template <class T>
tl::expected<T, std::string> req_info_field(const nlohmann::json& value, std::string_view key) {
  // `get` reports a wrong type by throwing; here it becomes a sentence naming the field, as the
  // other reading errors are.
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception&) {
    return tl::unexpected("el campo " + std::string(key) + " no tiene el tipo esperado");
  }
}

// Expects seven non-null pointers in the order of `kReqInfoKeys`.
tl::expected<ReqInfo, std::string> req_info_of(const std::array<const nlohmann::json*, 7>& values) {
  ReqInfo info;
  auto text = [&](std::size_t at, std::string& into) -> tl::expected<void, std::string> {
    if (!values[at]->is_string()) {
      return tl::unexpected("el campo " + std::string(kReqInfoKeys[at]) + " no es un texto");
    }
    into = values[at]->get<std::string>();
    return {};
  };
  // The positions left out, 2 and 6, are the two numbers, which are checked on their own below.
  for (const auto& [at, into] : {std::pair{0, &info.recipient_inbox_addr}, std::pair{1, &info.recipient_kem_pk},
                                 std::pair{3, &info.via_group_id}, std::pair{4, &info.via_proof},
                                 std::pair{5, &info.via_group_name}}) {
    if (auto read = text(at, *into); !read) return tl::unexpected(read.error());
  }
  if (!values[2]->is_number_unsigned()) return tl::unexpected(std::string("el campo via no es un número"));
  auto via = req_info_field<std::uint32_t>(*values[2], "via");
  // `get` to 32 bits narrows without an error: 4,294,967,296 would arrive as 0. The full 64-bit
  // value is therefore compared with the limit before the narrowed one is used.
  if (!via || values[2]->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(std::string("el campo via no cabe en 32 bits"));
  }
  info.via = *via;
  if (!values[6]->is_number_integer()) return tl::unexpected(std::string("el campo created_at no es un número"));
  auto created = req_info_field<std::int64_t>(*values[6], "created_at");
  if (!created) return tl::unexpected(created.error());
  info.created_at = *created;
  return info;
}

/// The re-send as launched: the mark is written once the task runs, so a launch that never
/// started leaves the chat's one preview for a later message.
p2p::Task<void> start_request_preview(std::shared_ptr<PchatService> service, std::string chat_id, core::Preview preview,
                                      LaunchClaim claim) {
  if (!claim.start(*service)) {
    spdlog::info("[PCHAT] no se mandó la vista previa del chat {}: no se pudo guardar su marca", short_id(chat_id));
    co_return;
  }
  auto sending = send_request_preview(std::move(service), std::move(chat_id), std::move(preview));
  co_await std::move(sending);
}

}  // namespace

tl::expected<ReqInfo, std::string> read_req_info(std::string_view text) {
  std::set<std::string> seen;
  bool repeated = false;
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
      // The parsed object keeps a single value per name, so a repetition can only be noticed
      // during parsing. Depth 1 is the outermost object; names nested deeper may repeat. A
      // repeated name counts even if it is none of the known fields.
      if (depth == 1 && event == nlohmann::json::parse_event_t::key && !seen.insert(value.get<std::string>()).second) {
        repeated = true;
      }
      return true;
    });
  } catch (const nlohmann::json::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
  std::array<const nlohmann::json*, 7> values{};
  // The list form carries exactly the seven values, so `recipient_inbox_at` is not read from it.
  if (parsed.is_array()) {
    if (parsed.size() != kReqInfoKeys.size()) return tl::unexpected(std::string("la lista no tiene siete valores"));
    for (std::size_t at = 0; at < values.size(); ++at) values[at] = &parsed[at];
    return req_info_of(values);
  }
  if (!parsed.is_object()) return tl::unexpected(std::string("no es un objeto"));
  if (repeated) return tl::unexpected(std::string("un campo se repite"));
  for (std::size_t at = 0; at < values.size(); ++at) {
    const auto found = parsed.find(std::string(kReqInfoKeys[at]));
    if (found == parsed.end()) return tl::unexpected("falta el campo " + std::string(kReqInfoKeys[at]));
    // The pointers lead into `parsed`, which has to stay unchanged until `req_info_of` has copied
    // the values out.
    values[at] = &*found;
  }
  auto info = req_info_of(values);
  if (!info) return info;
  // This field may be absent, but when present it has to be an integer, otherwise the whole text
  // is refused.
  if (const auto named = parsed.find("recipient_inbox_at"); named != parsed.end()) {
    if (!named->is_number_integer()) return tl::unexpected(std::string("el campo recipient_inbox_at no es un número"));
    auto at = req_info_field<std::int64_t>(*named, "recipient_inbox_at");
    if (!at) return tl::unexpected(at.error());
    info->recipient_inbox_at = *at;
  }
  return info;
}

std::optional<core::Preview> message_preview(const core::ChatMessage& message) {
  core::Preview preview;
  preview.text = std::string(utf8_first_chars(message.text, core::kPreviewTextMaxChars));
  // Judged on the cut text: a message whose first `kPreviewTextMaxChars` characters are all blank
  // has no visible text, even if words follow.
  const bool has_text = has_visible_text(preview.text);
  if (!message.media_cid.empty() || !message.media_type.empty()) {
    // Other media yield no preview, not even from their caption.
    if (!message.media_type.starts_with("image/")) return std::nullopt;
    // A picture without a usable thumbnail falls through to the text case: with a caption it
    // becomes a text preview, without one it yields nothing.
    if (auto thumb = preview_thumbnail(message.thumb_data)) {
      preview.kind = core::preview_kind::picture;
      preview.thumb = std::move(*thumb);
      return preview;
    }
  }
  if (!has_text) return std::nullopt;
  preview.kind = core::preview_kind::text;
  return preview;
}

bool offer_first_message_preview(const std::shared_ptr<PchatService>& service, const core::ChatMessage& message,
                                 const std::function<void(p2p::BoxFuture<void>)>& spawn) {
  PchatEnv& env = service->env();
  // In a private chat the message's group id is the chat id, so any other group finds no row here
  // and is left alone.
  auto chat = core::get_direct_chat(*env.host_store(), message.group_id);
  if (!chat || !*chat || !(*chat)->created_by_me || (*chat)->state != core::kDirectChatWaiting) return false;
  if (message.sender_peer_id != env.host_own_peer_id()) return false;
  // Made before the claim and outside the lock: a message without a preview does not use up the
  // chat's turn, and making a thumbnail does not hold up other senders.
  auto preview = message_preview(message);
  if (!preview) return false;
  {
    std::lock_guard lock(preview_mark_mutex());
    // Looking and inserting share one lock. Of two messages sent at once, the second finds the
    // first one's place and is turned away.
    if (previews_launching().contains(message.group_id) || service->config_get(preview_mark_of(message.group_id))) {
      return false;
    }
    previews_launching().insert(message.group_id);
  }
  // The claim object is created only after the insert above. Created before the check, its
  // destructor would give back a place that belongs to another message's task.
  spawn(p2p::boxed(start_request_preview(service, message.group_id, std::move(*preview), LaunchClaim(message.group_id))));
  return true;
}

p2p::Task<void> send_request_preview(std::shared_ptr<PchatService> service, std::string chat_id,
                                     core::Preview preview) {
  RequestChanges changes;
  changes.preview = std::move(preview);
  auto sending = send_request_again(service, chat_id, std::move(changes));
  // Only a refused preparation ends up here, since `send_request_again` returns a value for
  // whatever the delivery came to. The mark is then taken away so that a later message can be
  // offered.
  if (auto sent = co_await std::move(sending); !sent) {
    spdlog::info("[PCHAT] no se mandó la vista previa del chat {}: {}", short_id(chat_id), sent.error());
    (void)service->config_delete(preview_mark_of(chat_id));
  }
}

}  // namespace corvetail::app::pchat
