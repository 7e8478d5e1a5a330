// Reading an invitation's JSON text: the strict parse first, then each record's fields.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "core/invitation/invitation_json.hpp"
#include "core/invitation/strict_json.hpp"

namespace corvetail::core {
namespace {

// Both names appear in error messages exactly as written here, after "in" or "expected".
constexpr std::string_view kInvitationStruct = "struct CorveInvitation";
constexpr std::string_view kGroupStruct = "struct InvitationGroupFile";

// Reads the members of one record object. Every lookup names the record and the field, so a
// refusal says exactly which field of which record was wrong and where.
class RecordReader {
 public:
  // Keeps a view and a reference, not copies, so the text and the parsed object must outlive the
  // reader. The text serves only to turn offsets into places for error messages.
  RecordReader(std::string_view text, const StrictJson& object, std::string_view record)
      : text_(text), object_(object), record_(record) {}

  /// Refuses a key given twice, whether or not it is a field.
  Result<void> check_unique_keys() const {
    // Holds views of keys that object_ owns. Callers run this check before any lookup, since find
    // returns the first match and would hide a second. In {"name":"a","name":"b"} the place
    // reported is that of the second value.
    std::set<std::string_view> seen;
    for (const auto& [key, value] : object_.members) {
      if (!seen.insert(key).second) return refuse("duplicate field `" + key + "`", value.at);
    }
    return {};
  }

  // Null is not taken as absent here, so it fails as a wrong type, while a field that is not there
  // fails as missing.
  Result<std::string> required_text(std::string_view field) const {
    auto value = optional_text(field, /*null_is_absent=*/false);
    if (!value) return tl::unexpected(value.error());
    if (!*value) return missing(field);
    return std::move(**value);
  }

  // An empty optional means the field is absent, or null where null_is_absent allows it. An empty
  // string is a present value and comes back as such.
  Result<std::optional<std::string>> optional_text(std::string_view field, bool null_is_absent = true) const {
    const StrictJson* value = find(field);
    if (!value || (null_is_absent && value->kind == StrictJson::Kind::Null)) return std::optional<std::string>();
    if (value->kind != StrictJson::Kind::String) return wrong_type(field, "a string", *value);
    return std::optional<std::string>(value->text);
  }

  // Follows required_text: null is a wrong type, and only a field that is not there is missing.
  template <class Integer>
  Result<Integer> required_integer(std::string_view field) const {
    auto value = optional_integer<Integer>(field, /*null_is_absent=*/false);
    if (!value) return tl::unexpected(value.error());
    if (!*value) return missing(field);
    return **value;
  }

  template <class Integer>
  Result<std::optional<Integer>> optional_integer(std::string_view field, bool null_is_absent = true) const {
    const StrictJson* value = find(field);
    if (!value || (null_is_absent && value->kind == StrictJson::Kind::Null)) return std::optional<Integer>();
    // The wording depends on signedness alone and fits the two types used here, std::int64_t and
    // std::uint32_t. Another width would need its own text.
    const char* expected = std::is_signed_v<Integer> ? "a signed 64-bit integer" : "an unsigned 32-bit integer";
    if (value->kind != StrictJson::Kind::Number) return wrong_type(field, expected, *value);
    Integer number{};
    const std::string& digits = value->text;
    // The number is still the text from the document, so 64-bit values are read without rounding
    // through a double. The whole text has to be consumed: "1.0" and "1e3" stop early and are
    // refused. For std::uint32_t, "-1" is refused as well, and 4294967296 is out of range by one.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      return refuse("invalid value for field `" + std::string(field) + "`: expected " + expected + ", found " + digits,
                    value->at);
    }
    return std::optional<Integer>(number);
  }

  // A linear search that returns the first match or null. The pointer leads into object_ and is
  // valid as long as that object is.
  const StrictJson* find(std::string_view field) const {
    for (const auto& [key, value] : object_.members) {
      if (key == field) return &value;
    }
    return nullptr;
  }

  // An absent field has no place of its own, so the message points to the end of the object that
  // lacks it.
  tl::unexpected<Error> missing(std::string_view field) const {
    return refuse("missing field `" + std::string(field) + "`", object_.end);
  }

  tl::unexpected<Error> wrong_type(std::string_view field, std::string_view expected, const StrictJson& value) const {
    return refuse("invalid type for field `" + std::string(field) + "`: expected " + std::string(expected),
                  value.at);
  }

  // Gives every refusal the same form: the problem, then the record, then the place. It returns
  // tl::unexpected rather than a Result, so methods with different value types can all return it
  // directly.
  tl::unexpected<Error> refuse(const std::string& what, std::size_t offset) const {
    return fail(what + " in " + std::string(record_) + describe_place(text_, offset));
  }

 private:
  std::string_view text_;
  const StrictJson& object_;
  std::string_view record_;
};

// For a value that is not an object, which therefore gets no RecordReader. An array at the top
// level gives "invalid type: expected struct CorveInvitation" and its place.
tl::unexpected<Error> not_a_record(std::string_view text, std::string_view record, const StrictJson& value) {
  return fail("invalid type: expected " + std::string(record) + describe_place(text, value.at));
}

// Stops at the first bad field and drops the partly filled group. Texts such as key_hex and
// signature are taken as they stand, without decoding or verifying them.
Result<InvitationGroupFile> read_group(std::string_view text, const StrictJson& value) {
  if (value.kind != StrictJson::Kind::Object) return not_a_record(text, kGroupStruct, value);
  const RecordReader reader(text, value, kGroupStruct);
  if (auto unique = reader.check_unique_keys(); !unique) return tl::unexpected(unique.error());
  InvitationGroupFile group;
  // Fields in record order, so the first problem reported is the first in that order.
  auto group_id = reader.required_text("group_id");
  if (!group_id) return tl::unexpected(group_id.error());
  group.group_id = std::move(*group_id);
  auto name = reader.required_text("name");
  if (!name) return tl::unexpected(name.error());
  group.name = std::move(*name);
  // An absent description becomes an empty string, so the two look alike afterwards; null is
  // refused because null_is_absent is false.
  auto description = reader.optional_text("description", /*null_is_absent=*/false);
  if (!description) return tl::unexpected(description.error());
  group.description = description->value_or("");
  auto key_hex = reader.required_text("key_hex");
  if (!key_hex) return tl::unexpected(key_hex.error());
  group.key_hex = std::move(*key_hex);
  // Accepts 0 to 4294967295, with no further limit on the version here.
  auto key_version = reader.required_integer<std::uint32_t>("key_version");
  if (!key_version) return tl::unexpected(key_version.error());
  group.key_version = *key_version;
  auto signed_by = reader.required_text("signed_by");
  if (!signed_by) return tl::unexpected(signed_by.error());
  group.signed_by = std::move(*signed_by);
  auto timestamp = reader.required_integer<std::int64_t>("timestamp");
  if (!timestamp) return tl::unexpected(timestamp.error());
  group.timestamp = *timestamp;
  auto signature = reader.required_text("signature");
  if (!signature) return tl::unexpected(signature.error());
  group.signature = std::move(*signature);
  // From here on a field may be absent or null, and either way the record gets an empty optional.
  // A value that is present must still have the right type: "members": "5" is refused, not
  // converted.
  auto creator = reader.optional_text("creator");
  if (!creator) return tl::unexpected(creator.error());
  group.creator = std::move(*creator);
  auto created_at = reader.optional_integer<std::int64_t>("created_at");
  if (!created_at) return tl::unexpected(created_at.error());
  group.created_at = *created_at;
  auto members = reader.optional_integer<std::uint32_t>("members");
  if (!members) return tl::unexpected(members.error());
  group.members = *members;
  auto videos = reader.optional_integer<std::uint32_t>("videos");
  if (!videos) return tl::unexpected(videos.error());
  group.videos = *videos;
  auto photos = reader.optional_integer<std::uint32_t>("photos");
  if (!photos) return tl::unexpected(photos.error());
  group.photos = *photos;
  // Null counts as absent for these last three fields just as for the five before them.
  auto creator_peer_id = reader.optional_text("creator_peer_id");
  if (!creator_peer_id) return tl::unexpected(creator_peer_id.error());
  group.creator_peer_id = std::move(*creator_peer_id);
  auto created_at_ns = reader.optional_integer<std::int64_t>("created_at_ns");
  if (!created_at_ns) return tl::unexpected(created_at_ns.error());
  group.created_at_ns = *created_at_ns;
  auto name_at_creation = reader.optional_text("name_at_creation");
  if (!name_at_creation) return tl::unexpected(name_at_creation.error());
  group.name_at_creation = std::move(*name_at_creation);
  return group;
}

}  // namespace

// The whole text is parsed first, so a syntax error near the end is reported ahead of a wrong
// field near the start. After that the top-level fields are read, and the groups last.
Result<CorveInvitation> read_invitation_json(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return tl::unexpected(document.error());
  if (document->kind != StrictJson::Kind::Object) return not_a_record(text, kInvitationStruct, *document);
  const RecordReader reader(text, *document, kInvitationStruct);
  if (auto unique = reader.check_unique_keys(); !unique) return tl::unexpected(unique.error());
  CorveInvitation invitation;
  auto format = reader.required_text("format");
  if (!format) return tl::unexpected(format.error());
  invitation.format = std::move(*format);
  auto exported_by = reader.required_text("exported_by");
  if (!exported_by) return tl::unexpected(exported_by.error());
  invitation.exported_by = std::move(*exported_by);
  auto exported_at = reader.required_integer<std::int64_t>("exported_at");
  if (!exported_at) return tl::unexpected(exported_at.error());
  invitation.exported_at = *exported_at;
  // Looked up directly because the reader's typed methods cover only texts and integers. Null is
  // present but not an array, so it fails as a wrong type.
  const StrictJson* groups = reader.find("groups");
  if (!groups) return reader.missing("groups");
  if (groups->kind != StrictJson::Kind::Array) return reader.wrong_type("groups", "a sequence", *groups);
  // Groups keep their order in the text, and one bad group refuses the whole invitation. An empty
  // array is accepted and leaves the invitation without groups; two entries with the same group_id
  // are both kept.
  for (const StrictJson& entry : groups->items) {
    auto group = read_group(text, entry);
    if (!group) return tl::unexpected(group.error());
    invitation.groups.push_back(std::move(*group));
  }
  return invitation;
}

}  // namespace corvetail::core
