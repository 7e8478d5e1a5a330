/*
 * Makes the user's chat links, lists them and turns pasted text back into a token. Making one
 * draws a number, derives its token, checks that no known link holds it, signs the link over the
 * current inbox, inserts the row and then keeps the text in the settings. Listing joins three
 * things by token: the link rows, the kept texts and the names from chat requests. The token is
 * the shared key throughout, so it must be derived the same way on each device. Store failures are
 * logged with their cause, while the user gets a fixed sentence.
 */
#include "app/pchat/links/chat_links.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "app/pchat/chat_link_preview.hpp"
#include "app/records/pchat_words.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/crypto/pchat_link.hpp"
#include "core/identity/display_name.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/account_records.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kLinkCreateRetrySentence = "No se pudo crear el enlace. Inténtalo de nuevo.";
constexpr std::string_view kNotOwnLink = "Ese enlace no es uno de los tuyos.";
constexpr std::string_view kLinksUnread = "No se pudieron leer tus enlaces.";

// Most significant byte first, whatever the machine's own order: 0x01020304 gives {1, 2, 3, 4}.
// These bytes feed the token derivation, so another order would give every number a different
// token.
std::array<std::uint8_t, 4> link_number_bytes(std::uint32_t number) {
  return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
          static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

// A link over the current inbox; the caller logs what it must.
core::PchatResult<core::LinkV1> sign_own_link(PchatService& service, std::string_view name, ByteView token,
                                              std::uint32_t kind, std::int64_t expires_at) {
  const auto keys = service.current_inbox_keys();
  // Published and current epoch are the same here, because the link is signed over the inbox in
  // use at this moment.
  const core::LinkInbox inbox{.published_inbox_addr = keys->inbox.address,
                              .published_epoch = keys->epoch,
                              .current_epoch = keys->epoch,
                              .current_kem_pk = keys->kem.public_key()};
  // A negative expiry becomes 0 before the cast; -1 would otherwise turn into
  // 18446744073709551615, an expiry that never comes.
  const core::LinkTerms terms{
      .name = name, .token = token, .kind = kind, .expires_at = static_cast<std::uint64_t>(std::max<std::int64_t>(expires_at, 0))};
  return core::sign_link_v1(service.env().host_identity_keypair(), inbox, terms);
}

// Prefers the kept text and signs only when there is none, so a shared link normally shows
// unchanged. None means the row cannot be shown. The name lists stay empty here; `list_my_links`
// fills them.
std::optional<ChatLinkInfo> render_my_link(PchatService& service, const core::ChatLinkRow& row,
                                           std::string_view display_name) {
  const auto kind = static_cast<std::uint32_t>(row.kind);
  // The stored value is compared, not the narrowed `kind`, so a number that would match only after
  // the cast is still refused.
  if (row.kind != core::link_kind::single && row.kind != core::link_kind::permanent) return std::nullopt;
  auto url = service.config_get(link_url_key(row.token));
  if (!url) {
    // Reached only when no text was kept: the link has to be signed again, which is done only for
    // a 16-byte token.
    if (row.token.size() != LinkToken{}.size()) return std::nullopt;
    auto link = sign_own_link(service, core::clean_display_name(display_name), row.token, kind, row.expires_at);
    if (!link) return std::nullopt;
    url = core::format_chat_link(*link);
  }
  return ChatLinkInfo{.url = std::move(*url),
                      .kind = std::string(chat_link_kind_word(kind)),
                      .created_at = row.created_at,
                      .expires_at = row.expires_at,
                      .used = row.used,
                      .used_by = {},
                      .asked_by = {},
                      .given = link_given_here(service, row.token)};
}

// Who came through each link by a request of `status`, newest first: one accepted under its
// chat's name (the request's own name when the chat is gone), one waiting under the request's. A
// store that cannot say leaves every link without names; the list itself still stands.
std::map<Bytes, std::vector<std::string>> requesters_through_links(core::SqliteStore& store, std::int64_t status) {
  // Keyed by token so that the caller finds a link's names with one lookup; each vector keeps the
  // order in which the store listed the requests.
  std::map<Bytes, std::vector<std::string>> names;
  auto requests = core::list_chat_requests(store, status);
  if (!requests) {
    spdlog::warn("[PCHAT] no se pudo leer quién pidió chat con tus enlaces: {}", requests.error().message);
    return names;
  }
  for (const auto& request : *requests) {
    // Requests that came another way, or that carry no token, belong to no link and would
    // otherwise gather under the empty key.
    if (request.via != core::kChatViaLink || request.via_token.empty()) continue;
    std::string name = request.requester_name;
    if (status == core::kChatRequestAccepted) {
      // A chat that is missing, unreadable or unnamed leaves the request's own name in place,
      // without a log line.
      auto chat = core::get_direct_chat(store, request.chat_id);
      if (chat && *chat && !(*chat)->name.empty()) name = (*chat)->name;
    }
    names[request.via_token].push_back(std::move(name));
  }
  return names;
}

}  // namespace

// The same secret and number give the same token each time; nothing random enters here, and
// uniqueness is the task of `new_link_number`.
LinkToken link_token_for_number(const core::PchatSecret& identity_secret, std::uint32_t number) {
  const auto subkey = core::derive_pchat_subkey(identity_secret, core::pchat_label::link, link_number_bytes(number));
  LinkToken token;
  std::copy_n(subkey.view().begin(), token.size(), token.begin());
  return token;  // the 32 derived bytes are wiped with `subkey`
}

std::string link_url_key(ByteView token) { return std::string(kLinkUrlKeyPrefix) + hex_encode(token); }

std::string link_given_key(ByteView token) { return std::string(kLinkGivenKeyPrefix) + hex_encode(token); }

// Only the presence of the key counts; its value is not looked at.
bool link_given_here(PchatService& service, ByteView token) {
  return service.config_get(link_given_key(token)).has_value();
}

std::uint32_t draw_os_link_number() { return randombytes_random(); }

// Nothing is reserved: the number counts as taken once `create_my_link` has inserted its row.
// Collisions are rare with an even draw (1,000 links among 4,294,967,296 numbers make about 1 in
// 4.3 million per draw), so running out of attempts points at the draw rather than at a full
// range.
tl::expected<LinkNumber, std::string> new_link_number(PchatService& service, const LinkNumberDraw& draw) {
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  auto& store = *service.env().host_store();
  for (int attempt = 0; attempt < kLinkNumberAttempts; ++attempt) {
    const std::uint32_t number = draw();
    const LinkToken token = link_token_for_number(secret, number);
    auto row = core::get_chat_link(store, token);
    // A failed read ends the search instead of drawing again, since without the store no number
    // can be shown to be free.
    if (!row) {
      spdlog::warn("[PCHAT] no se pudo comprobar el número del enlace: {}", row.error().message);
      return tl::unexpected(std::string(kLinkCreateRetrySentence));
    }
    // Any row found blocks the number, its used and revoked flags unread, because a reused number
    // would bring back the same token.
    if (*row) continue;
    // An account state that cannot be read counts as holding no record: the row check above
    // already covers this device's own links.
    if (auto known = core::has_acct_record(store, core::link_key(token)); known && *known) continue;
    return LinkNumber{.number = number, .token = token};
  }
  spdlog::warn("[PCHAT] ningún número libre para un enlace en {} intentos", kLinkNumberAttempts);
  return tl::unexpected(std::string(kLinkCreateRetrySentence));
}

// The match is case-sensitive: " single " is accepted, "Single" is not.
std::optional<std::uint32_t> link_kind_of_word(std::string_view word) {
  const auto trimmed = trim_white_space(word);
  if (trimmed == "single") return core::link_kind::single;
  if (trimmed == "permanent") return core::link_kind::permanent;
  return std::nullopt;
}

// `kind` must be one of the two that `link_kind_of_word` yields, because `list_my_links` leaves
// out rows of any other. The clock is read once, so the creation time and the expiry agree.
tl::expected<ChatLinkInfo, std::string> create_my_link(PchatService& service, std::uint32_t kind,
                                                       std::string_view display_name, const LinkNumberDraw& draw) {
  const std::int64_t now = service.env().host_now();
  auto number = new_link_number(service, draw);
  if (!number) return tl::unexpected(std::move(number.error()));
  // A permanent link carries 0; a single one made at 1,700,000,000 expires at 1,700,604,800, seven
  // days later.
  const std::int64_t expires_at = kind == core::link_kind::permanent ? 0 : now + kSingleLinkLifetimeSecs;
  auto link = sign_own_link(service, core::clean_display_name(display_name), number->token, kind, expires_at);
  if (!link) {
    spdlog::warn("[PCHAT] no se pudo firmar el enlace: {}", core::record_error_text(link.error()));
    return tl::unexpected(std::string("No se pudo crear el enlace."));
  }
  std::string url = core::format_chat_link(*link);
  const core::ChatLinkRow row{.token = Bytes(number->token.begin(), number->token.end()),
                              .n = number->number,
                              .kind = kind,
                              .created_at = now,
                              .expires_at = expires_at,
                              .used = false,
                              .revoked = false};
  // The row goes in before the text, so a failed insert leaves no kept text for a link that does
  // not exist.
  if (auto stored = core::insert_chat_link(*service.env().host_store(), row); !stored) {
    spdlog::warn("[PCHAT] no se pudo guardar el enlace: {}", stored.error().message);
    return tl::unexpected(std::string(kLinkCreateRetrySentence));
  }
  // The result is not checked: without the kept text the row still stands, and `render_my_link`
  // signs a new one for the list.
  service.config_set(link_url_key(row.token), url);
  return ChatLinkInfo{.url = std::move(url),
                      .kind = std::string(chat_link_kind_word(kind)),
                      .created_at = now,
                      .expires_at = expires_at,
                      .used = false,
                      .used_by = {},
                      .asked_by = {}};
}

// Both name maps are built once, before the loop, instead of searching the requests again for each
// link.
tl::expected<std::vector<ChatLinkInfo>, std::string> list_my_links(PchatService& service,
                                                                   std::string_view display_name) {
  auto rows = core::list_chat_links(*service.env().host_store());
  if (!rows) {
    spdlog::warn("[PCHAT] no se pudieron leer los enlaces: {}", rows.error().message);
    return tl::unexpected(std::string(kLinksUnread));
  }
  auto users = requesters_through_links(*service.env().host_store(), core::kChatRequestAccepted);
  auto askers = requesters_through_links(*service.env().host_store(), core::kChatRequestPending);
  std::vector<ChatLinkInfo> links;
  for (const auto& row : *rows) {
    // Skipped before rendering, so no new text is signed for a revoked link.
    if (row.revoked) continue;
    auto link = render_my_link(service, row, display_name);
    // One row that cannot be shown does not fail the list; it is left out silently.
    if (!link) continue;
    // The names are moved out of the map, which relies on each token appearing in one row only; a
    // second row would find them gone.
    if (auto used_by = users.find(row.token); used_by != users.end()) link->used_by = std::move(used_by->second);
    if (auto asked_by = askers.find(row.token); asked_by != askers.end()) link->asked_by = std::move(asked_by->second);
    links.push_back(std::move(*link));
  }
  return links;
}

// Tells only whose token the text holds or that it has the right form; whether such a link exists
// is for the caller to ask the store.
std::optional<LinkToken> link_token_from_text(PchatService& service, std::string_view text) {
  const auto trimmed = trim_white_space(text);
  LinkToken token;
  // Text that parses as a link is decided in this branch: a foreign link gives none and is not
  // tried as hex afterwards.
  if (auto link = core::parse_link_v1(trimmed)) {
    const Bytes own = p2p::PeerId::from_public_key(service.env().host_identity_keypair().public_key()).to_bytes();
    // The size is compared before the copy, which would otherwise run past the 16-byte array.
    if (link->peer != own || link->token.size() != token.size()) return std::nullopt;
    std::copy(link->token.begin(), link->token.end(), token.begin());
    return token;
  }
  auto bytes = hex_decode(trimmed);
  // 32 digits decode to 16 bytes; 30 digits decode to 15 and are refused.
  if (!bytes || bytes->size() != token.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), token.begin());
  return token;
}

// Marking a link twice is harmless to the mark: it writes the same value again and queues the
// record once more.
tl::expected<void, std::string> mark_link_given(PchatService& service, std::string_view text) {
  const auto token = link_token_from_text(service, text);
  if (!token) return tl::unexpected(std::string(kNotOwnLink));
  auto row = core::get_chat_link(*service.env().host_store(), *token);
  if (!row) {
    spdlog::warn("[PCHAT] no se pudo leer el enlace dado: {}", row.error().message);
    return tl::unexpected(std::string(kLinksUnread));
  }
  // A well-formed token without a row gets the same answer as foreign text. The check comes before
  // the write, so no mark is kept for an unknown link.
  if (!*row) return tl::unexpected(std::string(kNotOwnLink));
  // The local mark is written before the change is queued. If queuing fails, the mark still holds
  // on this device and the call succeeds with only a warning.
  service.config_set(link_given_key(*token), "1");
  // The mark is the account's: a link given on one device is not offered on another.
  const std::string keys[] = {core::link_key(*token)};
  if (auto queued = core::note_acct_change(*service.env().host_store(), keys); !queued) {
    spdlog::warn("[PCHAT] el enlace dado no pudo pasar a la cuenta: {}", queued.error().message);
  }
  return {};
}

}  // namespace corvetail::app::pchat
