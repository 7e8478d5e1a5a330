/*
 * Builds, signs, checks and parses Nostr events. Signing and verifying both go through
 * event_digest, which hashes the text of event_commitment, so a change to that text changes every
 * id and makes existing events fail verification. The JSON functions are a separate path with the
 * library's own escaping, and their output is never what gets hashed. Parsing checks only the
 * shape of the fields, so an event from elsewhere needs parse_event_json or event_from_json_value
 * first and verify_event after it.
 */
#include "app/nostr/client/nostr_event.hpp"

#include <algorithm>

#include "app/nostr/client/event_json.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::nostr {
namespace {

constexpr std::uint32_t kMaxKind = 65535;

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Capitals are refused before decoding: they would give the same bytes, and so let one id or key
// be written as several different texts.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_hex(std::string_view text) {
  if (!is_lower_hex(text, 2 * N)) return std::nullopt;
  auto bytes = hex_decode(text);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string repaired(std::string_view text) { return utf8_lossy(as_bytes(text)); }

// NIP-01's rule for the texts of the serialisation an id is the hash of: seven characters are
// escaped by name and every other one goes as it is, the other control characters included
// (where JSON writers put "\u00XX"), so that every client hashes the same bytes. A text
// that is not UTF-8 is hashed as repaired; `sign_event` keeps that repaired text.
void append_nip01_text(std::string& out, std::string_view text) {
  out += '"';
  // Going byte by byte is sound in UTF-8, because the escaped characters are ASCII and their byte
  // values do not occur inside a multi-byte character.
  for (const char c : repaired(text)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: out += c;
    }
  }
  out += '"';
}

Result<std::string> hex_field(const nlohmann::json& value, const char* name, std::size_t length) {
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return fail(std::string(name) + ": missing or not a text");
  auto text = found->get<std::string>();
  if (!is_lower_hex(text, length)) return fail(std::string(name) + ": not " + std::to_string(length) + " hex digits");
  return text;
}

// An empty list and an empty tag both pass. The order of tags and of their items is kept, since
// the id depends on it.
Result<std::vector<NostrTag>> tags_field(const nlohmann::json& value) {
  const auto found = value.find("tags");
  if (found == value.end() || !found->is_array()) return fail("tags: missing or not a list");
  std::vector<NostrTag> tags;
  tags.reserve(found->size());
  for (const auto& tag : *found) {
    if (!tag.is_array()) return fail("tags: an entry is not a list");
    NostrTag& out = tags.emplace_back();
    out.reserve(tag.size());
    for (const auto& item : tag) {
      if (!item.is_string()) return fail("tags: an entry holds something other than text");
      out.push_back(item.get<std::string>());
    }
  }
  return tags;
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The pubkey and texts are quoted while the numbers are bare: time 5, kind 1, one tag d with value
// x and content hi give [0,"<pubkey>",5,1,[["d","x"]],"hi"]. Even a single added space would give
// another id.
std::string event_commitment(std::string_view pubkey, std::int64_t created_at, std::uint32_t kind,
                             const std::vector<NostrTag>& tags, std::string_view content) {
  std::string text = "[0,";
  append_nip01_text(text, pubkey);
  text += "," + std::to_string(created_at) + "," + std::to_string(kind) + ",[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    text += i == 0 ? "[" : ",[";
    for (std::size_t j = 0; j < tags[i].size(); ++j) {
      if (j > 0) text += ',';
      append_nip01_text(text, tags[i][j]);
    }
    text += ']';
  }
  text += "],";
  append_nip01_text(text, content);
  text += ']';
  return text;
}

Digest32 event_digest(std::string_view pubkey, std::int64_t created_at, std::uint32_t kind,
                      const std::vector<NostrTag>& tags, std::string_view content) {
  const auto text = event_commitment(pubkey, created_at, kind, tags, content);
  return core::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

NostrEvent sign_event(const UnsignedEvent& draft, const NostrKeys& keys, std::int64_t created_at) {
  NostrEvent event;
  event.pubkey = keys.public_key_hex();
  event.created_at = created_at;
  event.kind = draft.kind;
  // The texts as hashed, so that the event sent is the event signed.
  for (const auto& tag : draft.tags) {
    auto& kept = event.tags.emplace_back();
    for (const auto& item : tag) kept.push_back(repaired(item));
  }
  event.content = repaired(draft.content);
  // The digest is taken over the kept fields, not the draft. Hashing repairs texts once more,
  // which leaves repaired text unchanged, so verify_event arrives at the same digest.
  const auto digest = event_digest(event.pubkey, created_at, event.kind, event.tags, event.content);
  event.id = hex_encode(digest);
  event.sig = hex_encode(keys.sign(digest));
  return event;
}

bool verify_event(const NostrEvent& event) {
  const auto id = fixed_hex<32>(event.id);
  const auto author = fixed_hex<32>(event.pubkey);
  const auto signature = fixed_hex<64>(event.sig);
  // The kind is checked here as well, because an event filled in by code has not passed the range
  // check of the JSON reader.
  if (!id || !author || !signature || event.kind > kMaxKind) return false;
  const auto digest = event_digest(event.pubkey, event.created_at, event.kind, event.tags, event.content);
  // Both halves are needed: the digest comparison ties the id to the fields, and the signature
  // ties that digest to the author's key.
  return digest == *id && verify_schnorr(*author, *signature, digest);
}

std::optional<std::string> first_tag_value(const NostrEvent& event, std::string_view name) {
  for (const auto& tag : event.tags) {
    // A tag with a name but no value is passed over, so the tags ["d"] and ["d","x"] give x. An
    // empty value still counts as one.
    if (tag.size() >= 2 && tag[0] == name) return tag[1];
  }
  return std::nullopt;
}

nlohmann::json event_to_json_value(const NostrEvent& event) {
  return nlohmann::json{{"id", event.id},     {"pubkey", event.pubkey},   {"created_at", event.created_at},
                        {"kind", event.kind}, {"tags", event.tags},       {"content", event.content},
                        {"sig", event.sig}};
}

Result<NostrEvent> event_from_json_value(const nlohmann::json& value) {
  if (!value.is_object()) return fail("event: not an object");
  NostrEvent event;
  auto id = hex_field(value, "id", 64);
  if (!id) return tl::unexpected(id.error());
  auto pubkey = hex_field(value, "pubkey", 64);
  if (!pubkey) return tl::unexpected(pubkey.error());
  auto sig = hex_field(value, "sig", 128);
  if (!sig) return tl::unexpected(sig.error());
  const auto created_at = value.find("created_at");
  if (created_at == value.end() || !created_at->is_number_integer()) return fail("created_at: not an integer");
  // The library stores non-negative integers as unsigned, and reading one above INT64_MAX as
  // signed would wrap to a negative time: 2^63 would become -2^63. Negative times themselves are
  // accepted.
  if (created_at->is_number_unsigned() && created_at->get<std::uint64_t>() > INT64_MAX) {
    return fail("created_at: out of range");
  }
  const auto kind = value.find("kind");
  // Kinds from 2^63 up need no check of their own: read as signed they turn negative (2^64 - 1
  // becomes -1) and fail the test below zero.
  if (kind == value.end() || !kind->is_number_integer() || kind->get<std::int64_t>() < 0 ||
      kind->get<std::int64_t>() > kMaxKind) {
    return fail("kind: not an integer from 0 to 65535");
  }
  const auto content = value.find("content");
  if (content == value.end() || !content->is_string()) return fail("content: missing or not a text");
  auto tags = tags_field(value);
  if (!tags) return tl::unexpected(tags.error());
  // Filled in only once every field has passed, so the conversions below cannot meet a wrong type
  // or range.
  event.id = std::move(*id);
  event.pubkey = std::move(*pubkey);
  event.sig = std::move(*sig);
  event.created_at = created_at->get<std::int64_t>();
  event.kind = static_cast<std::uint32_t>(kind->get<std::int64_t>());
  event.content = content->get<std::string>();
  event.tags = std::move(*tags);
  return event;
}

std::string event_json(const NostrEvent& event) { return compact_json(event_to_json_value(event)); }

Result<NostrEvent> parse_event_json(std::string_view text) {
  // With exceptions turned off (false), bad JSON comes back as a discarded value and turns into an
  // ordinary failure.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("event: not JSON");
  return event_from_json_value(value);
}

}  // namespace corvetail::app::nostr
