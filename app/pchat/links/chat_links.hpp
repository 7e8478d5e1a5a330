#pragma once
// The user's own chat links: their numbers and tokens, making one, listing them with their
// text, and reading a pasted link or token back.
//
// A link's token is derived from the identity and the link's 32-bit number (the first 16
// bytes of the sub-key "link" over the number, big-endian), so every device of the account
// rebuilds the token of a number without storing it; a number once given out on any device
// (its "lnk/" account-state record, live or deleted) is never given out again. The text handed
// out is kept under "pchat:link_url:" + the token's hex, so the list shows exactly what was
// shared even after the inbox moved on; a link the user copied or shared is marked under
// "pchat:link_given:" + the token's hex, and the mark travels in the link's account-state record
// like its used and revoked flags.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "app/records/pchat_records.hpp"
#include "core/store/pchat_rows.hpp"

namespace corvetail::app::pchat {

inline constexpr std::int64_t kSingleLinkLifetimeSecs = 604'800;
inline constexpr std::string_view kLinkUrlKeyPrefix = "pchat:link_url:";
inline constexpr std::string_view kLinkGivenKeyPrefix = "pchat:link_given:";
inline constexpr int kLinkNumberAttempts = 8;

using LinkToken = std::array<std::uint8_t, 16>;

LinkToken link_token_for_number(const core::PchatSecret& identity_secret, std::uint32_t number);
/// "pchat:link_url:" and the token's 32 lower-case hex digits.
std::string link_url_key(ByteView token);
/// "pchat:link_given:" and the token's 32 lower-case hex digits.
std::string link_given_key(ByteView token);
/// Whether this device holds the mark that the link was given to someone.
bool link_given_here(PchatService& service, ByteView token);

struct LinkNumber {
  std::uint32_t number = 0;
  LinkToken token{};
};
using LinkNumberDraw = std::function<std::uint32_t()>;
/// A number from the operating system's random source.
std::uint32_t draw_os_link_number();
/// A number no link of the account holds, in at most 8 draws; or the sentence for the user
/// (the store failing, or 8 numbers taken: both logged).
tl::expected<LinkNumber, std::string> new_link_number(PchatService& service, const LinkNumberDraw& draw);

/// The kind a command names: "single" or "permanent" (blanks around it ignored), else none.
std::optional<std::uint32_t> link_kind_of_word(std::string_view word);

/// Makes, stores and answers a new link of `kind` pointing at the current inbox, carrying the
/// display name cleaned as every shown name. Nothing is stored when it fails.
tl::expected<ChatLinkInfo, std::string> create_my_link(PchatService& service, std::uint32_t kind,
                                                       std::string_view display_name, const LinkNumberDraw& draw);

/// The links not revoked, newest first, each with its kept text or, when none was kept, a text
/// signed afresh for the current inbox (not stored), and the names of those accepted through
/// it and of those whose request through it waits; rows of an unknown kind or a token of another length are left out. "No se pudieron leer
/// tus enlaces." when the store fails.
tl::expected<std::vector<ChatLinkInfo>, std::string> list_my_links(PchatService& service,
                                                                   std::string_view display_name);

/// The token of a pasted own link (its signature checked, its peer the user's) or of 32 hex
/// digits in either case; none for anything else, another person's link included.
std::optional<LinkToken> link_token_from_text(PchatService& service, std::string_view text);

/// Marks one of the user's own links (its text or token) as given to someone: copied or shared;
/// the mark is queued for the account state, so that no device of the account offers the link
/// again. "Ese enlace no es uno de los tuyos." for any other text; a store that cannot say is
/// logged and answered "No se pudieron leer tus enlaces.".
tl::expected<void, std::string> mark_link_given(PchatService& service, std::string_view text);

}  // namespace corvetail::app::pchat
