// Both forms of the join link: writing them and telling them apart when reading.
#include "core/invitation/join_link.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/invitation/join_token.hpp"
#include "core/invitation/percent_coding.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kScheme = "corvetail://";
constexpr std::size_t kMinSignerTextBytes = 11;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower_ascii(c); });
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// Takes lower-case digits only, so callers lower the text first.
bool is_hex_of_length(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The base64url alphabet without padding. A "=", a further "/" or an empty token makes the link
// unreadable.
bool is_token_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

/// A decimal number with an optional sign ("+" always, "-" only where signed), nothing else.
template <class Integer>
std::optional<Integer> parse_decimal(std::string_view text) {
  // std::from_chars accepts a "-" for signed types but no "+", so the plus is removed by hand. A
  // second sign after it is refused: "+5" gives 5, "+-5" nothing.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (text.front() == '-' && (plus || std::is_unsigned_v<Integer>))) {
    return std::nullopt;
  }
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12x" parses as 12 but stops before the end, and 4294967296 is out of
  // range for a 32-bit version.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads what follows the scheme in the long form. The caller must have found a "?" in `rest`,
// since the query is taken from just after it. The values are checked here for shape only; whether
// the signature verifies is left to the later check of the entry.
std::optional<InvitationGroupFile> read_long_form(std::string_view rest) {
  const std::size_t question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !equals_ignoring_ascii_case(path.substr(0, slash), "join")) {
    return std::nullopt;
  }
  std::string_view id_segment = path.substr(slash + 1);
  // The id ends at the next slash, if there is one, so "join/{id}/?k=.." reads the same as
  // "join/{id}?k=..".
  id_segment = id_segment.substr(0, id_segment.find('/'));
  std::string group_id = lower_ascii(id_segment);
  if (!is_hex_of_length(group_id, 32)) return std::nullopt;

  std::map<std::string, std::string, std::less<>> values;
  std::string_view query = rest.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      // Without the npos case a piece with no "=" would become its own value: npos + 1 wraps to 0,
      // and a bare "k" would read as k = "k".
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      // Other names are skipped, so a link with extra parameters still reads.
      if (name == "k" || name == "v" || name == "s" || name == "t" || name == "n" || name == "by") {
        values[std::string(name)] = percent_decode_lossy(value);  // a repeated name: the last counts
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // Only presence is tested here; an empty value such as "v=" passes and is refused by the checks
  // below. "n" is optional.
  for (const char* required : {"k", "v", "s", "by", "t"}) {
    if (!values.contains(required)) return std::nullopt;
  }
  InvitationGroupFile entry;
  entry.group_id = std::move(group_id);
  // The signature covers the key and the group id as text, so their letter case matters. Lowering
  // them gives the same spelling the compact form yields, and a link whose hex was upper-cased on
  // the way can still verify.
  entry.key_hex = lower_ascii(values["k"]);
  entry.signature = lower_ascii(values["s"]);
  if (!is_hex_of_length(entry.key_hex, 64) || !is_hex_of_length(entry.signature, 128)) return std::nullopt;
  const auto version = parse_decimal<std::uint32_t>(values["v"]);
  // Any version from 1 to 4294967295 reads here, while the compact token has a single byte for it.
  if (!version || *version == 0) return std::nullopt;
  entry.key_version = *version;
  entry.signed_by = values["by"];
  if (entry.signed_by.size() < kMinSignerTextBytes) return std::nullopt;
  const auto time = parse_decimal<std::int64_t>(values["t"]);
  if (!time) return std::nullopt;
  entry.timestamp = *time;
  // A link without "n" gets an empty name, because operator[] creates the missing value.
  entry.name = values["n"];
  return entry;
}

std::optional<InvitationGroupFile> read_compact_form(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !equals_ignoring_ascii_case(rest.substr(0, slash), "join")) {
    return std::nullopt;
  }
  // The token keeps its letter case, unlike the word "join" before it: in base64url "a" and "A"
  // are different values.
  const std::string_view token_text = rest.substr(slash + 1);
  if (!is_token_text(token_text)) return std::nullopt;
  auto token = base64url_decode(token_text);
  if (!token) return std::nullopt;
  return decode_join_token(*token);
}

}  // namespace

// Clears every field that a link does not carry, so an entry that comes from elsewhere gives the
// same record as one read from a link. A link has no header of its own, so the exporter and export
// time are taken from the entry's signer and signing time, before the entry is moved.
CorveInvitation join_link_invitation(InvitationGroupFile entry) {
  CorveInvitation invitation;
  invitation.format = std::string(kInvitationFormat);
  invitation.exported_by = entry.signed_by;
  invitation.exported_at = entry.timestamp;
  entry.description.clear();
  entry.creator.reset();
  entry.created_at.reset();
  entry.members.reset();
  entry.videos.reset();
  entry.photos.reset();
  entry.creator_peer_id.reset();
  entry.created_at_ns.reset();
  entry.name_at_creation.reset();
  invitation.groups.push_back(std::move(entry));
  return invitation;
}

std::optional<std::string> format_join_link(const CorveInvitation& invitation) {
  if (invitation.groups.size() != 1) return std::nullopt;
  auto token = encode_join_token(invitation.groups.front());
  if (!token) return std::nullopt;
  return std::string(kJoinLinkPrefix) + base64url_encode(*token);
}

// The id, key and signature go in as they stand, without the checks the compact form makes. The
// signer and name are percent-encoded, so a "&" or "=" inside a name cannot be read as the start
// of another parameter.
std::optional<std::string> format_join_link_long(const CorveInvitation& invitation) {
  if (invitation.groups.size() != 1) return std::nullopt;
  const InvitationGroupFile& entry = invitation.groups.front();
  std::string link = std::string(kJoinLinkPrefix) + entry.group_id + "?k=" + entry.key_hex +
                     "&v=" + std::to_string(entry.key_version) + "&s=" + entry.signature +
                     "&by=" + percent_encode_component(entry.signed_by) + "&t=" + std::to_string(entry.timestamp);
  const std::string_view name = trim_white_space(entry.name);
  if (!name.empty()) link += "&n=" + percent_encode_component(name);
  return link;
}

std::optional<CorveInvitation> parse_join_link(std::string_view link) {
  const std::string_view text = trim_white_space(link);
  if (text.size() < kScheme.size() || !equals_ignoring_ascii_case(text.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(kScheme.size());
  // The "?" alone decides the form: the long one needs it for its query, and the compact token's
  // alphabet does not contain it. A form that fails is not retried as the other.
  auto entry = rest.find('?') != std::string_view::npos ? read_long_form(rest) : read_compact_form(rest);
  if (!entry) return std::nullopt;
  return join_link_invitation(std::move(*entry));
}

}  // namespace corvetail::core
