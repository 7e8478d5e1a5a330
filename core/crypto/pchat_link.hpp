#pragma once
// Chat links: the invitation a user hands out so that anyone holding it may send a request.
// Text form: "corvetail://chat/" and the URL-safe base64, without padding, of the signed
// LinkV1.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/records/pchat_record_error.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::string_view kChatLinkPrefix = "corvetail://chat/";
inline constexpr std::size_t kChatLinkTextMaxBytes = 2'048;

/// The inbox a link points to: the delivery record last published (its inbox address text and
/// epoch) and the inbox keys now in use (their epoch and encapsulation public key).
struct LinkInbox {
  std::string_view published_inbox_addr;
  std::uint32_t published_epoch = 0;
  std::uint32_t current_epoch = 0;
  ByteView current_kem_pk;
};

/// What the owner decides about the link.
struct LinkTerms {
  std::string_view name;
  ByteView token;
  std::uint32_t kind = 0;
  std::uint64_t expires_at = 0;
};

/// BadFormat while the published delivery record belongs to another epoch than the current
/// keys, or when the address or key has the wrong length, since such a link would lead nowhere.
PchatResult<LinkV1> sign_link_v1(const p2p::Keypair& keypair, const LinkInbox& inbox, const LinkTerms& terms);

/// The text the user shares: the prefix and the URL-safe base64, without padding, of the
/// encoded link; never contains "+", "/" or "=".
std::string format_chat_link(const LinkV1& link);

/// The verified link of a link text; blanks around it are ignored and the prefix may be in
/// any letter case. Expiry is left to the caller.
PchatResult<LinkV1> parse_link_v1(std::string_view text);

}  // namespace corvetail::core
