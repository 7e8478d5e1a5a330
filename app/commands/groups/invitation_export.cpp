/*
 * Builds a signed invitation from a list of group ids and chooses the file name for it. Each id
 * passes through `export_entry`, which refuses private chats and unknown groups, obtains the key
 * through `key_for_export`, signs the entry and then adds descriptive data. Exporting can write to
 * the store, because a group without a key may get one here; the key event of such a key is
 * returned beside the invitation. The `pack` flag decides whether a refused group ends the export
 * or is listed as skipped.
 */
#include "app/commands/groups/invitation_export.hpp"

#include <algorithm>
#include <limits>

#include "app/commands/groups/group_command_support.hpp"
#include "core/groups/group_creator.hpp"
#include "core/groups/group_key_mint.hpp"
#include "core/identity/unicode_text.hpp"
#include "core/invitation/invitation_signature.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_media.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_seal.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// Counted in bytes, which equal characters here because a slug holds only ASCII letters, digits
// and dashes.
constexpr std::size_t kSlugChars = 24;

// Zero becomes absent, so the entry carries no count at all for a kind of media the group lacks;
// larger values stop at the 32-bit maximum.
std::optional<std::uint32_t> count_if_any(std::uint64_t count) {
  if (count == 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

/// The group's key, or the sentence that refuses the group. A group without a key gets one now,
/// unless sealed messages or key events show that someone else already holds one: a second key
/// would split the group in two.
tl::expected<core::GroupKey, std::string> key_for_export(core::SqliteStore& store, const core::Group& group,
                                                         const p2p::Keypair& keypair,
                                                         std::optional<core::KeyEventData>& minted_event) {
  // Two layers: the outer one fails when the store cannot be read, the inner one is empty when the
  // group has no key. Only the second case may go on towards minting.
  auto stored = core::get_group_key(store, group.id);
  if (!stored) return tl::unexpected(stored.error().message);
  if (*stored) return **stored;
  auto sealed = core::list_sealed_messages(store, group.id);
  auto key_events = core::count_key_events(store, group.id);
  if ((sealed && !sealed->empty()) || (key_events && *key_events)) {
    return tl::unexpected("'" + group.name +
                          "' tiene mensajes cifrados de otros y no tienes su clave: exportar ahora acuñaría una "
                          "segunda llave y bifurcaría el grupo");
  }
  auto key = core::mint_group_key_if_absent(store, group.id);
  if (!key) return tl::unexpected(key.error());
  // The out parameter is filled only on this path, so the caller can tell a new key from a stored
  // one. A minted key starts at version 1, and the event and the returned key must name the same
  // version.
  minted_event = core::sign_and_store_key_event(store, group.id, *key, 1, keypair);
  return core::GroupKey{core::group_key_text(*key), 1};
}

tl::expected<core::InvitationGroupFile, std::string> export_entry(
    core::SqliteStore& store, const p2p::Keypair& keypair, const std::string& signer, std::int64_t now,
    const std::string& group_id, const std::map<std::string, core::GroupMediaCounts>& media,
    std::optional<core::KeyEventData>& minted_event) {
  // This check and the membership check come before `key_for_export`, which can store a new key; a
  // group refused by either is left unchanged.
  if (auto allowed = ensure_not_private_chat(store, group_id, "Un chat privado no se puede invitar a otras personas");
      !allowed) {
    return tl::unexpected(allowed.error());
  }
  auto group = core::get_group(store, group_id);
  if (!group) return tl::unexpected(group.error().message);
  if (!*group) {
    return tl::unexpected("No eres miembro de " + short_id(group_id) +
                          " — solo se exporta la invitación de grupos donde tienes la clave");
  }
  auto key = key_for_export(store, **group, keypair, minted_event);
  if (!key) return tl::unexpected(key.error());
  core::InvitationGroupFile entry;
  entry.group_id = group_id;
  entry.name = (*group)->name;
  entry.description = (*group)->description;
  entry.key_hex = key->key_hex;
  entry.key_version = key->key_version;
  entry.signed_by = signer;
  entry.timestamp = now;
  // Signing happens once id, name, description, key, key version, signer and time are filled in.
  // The creator and the counts are added below, so they are not part of what the signer was given.
  auto signature = core::sign_invitation_entry(entry, keypair);
  if (!signature) return tl::unexpected("Firmando invitación: " + signature.error().message);
  entry.signature = std::move(*signature);
  // An empty name, a creation time of 0 or less and a member count of 0 are treated as unknown and
  // left out of the entry.
  if (!(*group)->creator_name.empty()) entry.creator = (*group)->creator_name;
  if ((*group)->created_at > 0) entry.created_at = (*group)->created_at;
  if ((*group)->member_count != 0) entry.members = (*group)->member_count;
  // Only a creator the id proves is worth carrying: the receiver takes nothing else.
  if (core::creator_proven(**group)) {
    // The result of `from_bytes` is used without a test of its own; it relies on `creator_proven`
    // having accepted this group, so it must stay inside this branch.
    entry.creator_peer_id = p2p::PeerId::from_bytes((*group)->creator_peer_id)->to_base58();
    entry.created_at_ns = (*group)->created_at_ns;
    entry.name_at_creation = (*group)->name_at_creation;
  }
  if (auto counts = media.find(group_id); counts != media.end()) {
    entry.videos = count_if_any(counts->second.videos);
    entry.photos = count_if_any(counts->second.images);
  }
  return entry;
}

// Label for a group in the skipped list. When the group cannot be read or is not in the store, the
// first eight characters of its id stand in for the name.
std::string skip_name(core::SqliteStore& store, const std::string& group_id) {
  auto group = core::get_group(store, group_id);
  if (group && *group) return (*group)->name;
  return std::string(utf8_first_chars(group_id, 8));
}

// Lowercases the name and reduces it to a part of a file name. Runs of other characters share one
// dash, and none is put at the start: "Café & Té 2" gives "caf-t-2".
std::string slug_of(std::string_view name) {
  std::string slug;
  for (const char c : core::to_lower_full(name)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (kept) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      slug += '-';  // one dash per character that is not kept (continuation bytes add none)
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  slug = slug.substr(0, kSlugChars);
  // A name with no ASCII letter or digit, such as "日本", leaves nothing, so a fixed word takes its
  // place.
  return slug.empty() ? "grupo" : slug;
}

}  // namespace

tl::expected<AssembledInvitation, std::string> export_invitations(core::SqliteStore& store,
                                                                  const p2p::Keypair& keypair,
                                                                  const p2p::PeerId& own_peer_id,
                                                                  const std::vector<std::string>& group_ids,
                                                                  bool pack, std::int64_t now) {
  if (group_ids.empty()) return tl::unexpected<std::string>("La invitación no lleva ningún grupo");
  AssembledInvitation out;
  out.invitation.format = std::string(core::kInvitationFormat);
  out.invitation.exported_by = own_peer_id.to_base58();
  out.invitation.exported_at = now;
  // The media counts are read once for all groups. They are only descriptive, so a failed read
  // gives an empty map and the export goes on without them.
  const auto media = core::list_group_media_counts(store).value_or(std::map<std::string, core::GroupMediaCounts>{});
  for (const std::string& group_id : group_ids) {
    // Declared inside the loop so that each group starts with no event and cannot pass on the one
    // minted for the group before it.
    std::optional<core::KeyEventData> minted_event;
    auto entry = export_entry(store, keypair, out.invitation.exported_by, now, group_id, media, minted_event);
    if (!entry) {
      if (!pack) return tl::unexpected(entry.error());
      out.skipped.push_back(InvitationSkip{group_id, skip_name(store, group_id), entry.error()});
      continue;
    }
    out.invitation.groups.push_back(std::move(*entry));
    if (minted_event) out.key_events.push_back(std::move(*minted_event));
  }
  // Reached only with `pack` set, since otherwise the first refusal has already returned. The
  // sentence joins every reason, as in "A: reason; B: reason".
  if (out.invitation.groups.empty()) {
    std::string list;
    for (const InvitationSkip& skip : out.skipped) list += (list.empty() ? "" : "; ") + skip.name + ": " + skip.reason;
    return tl::unexpected("Ningún grupo pudo exportarse — " + list);
  }
  return out;
}

std::string invitation_file_name(const core::CorveInvitation& invitation) {
  // The count is of groups that made it into the invitation, not of those requested: a pack of
  // three with two skipped is named like a single invitation.
  if (invitation.groups.size() == 1) {
    const core::InvitationGroupFile& entry = invitation.groups.front();
    return "invitacion-" + slug_of(entry.name) + "-" + std::string(utf8_first_chars(entry.group_id, 8)) + ".corve";
  }
  return "pack-" + std::to_string(invitation.groups.size()) + "grupos-" + std::to_string(invitation.exported_at) +
         ".corve";
}

}  // namespace corvetail::app
