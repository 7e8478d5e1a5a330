/*
 * Reads and writes the JSON side record of a partial download. StrictBuilder first turns the text
 * into a value tree; the record is then taken by member name from an object or by position from an
 * array, and both ways pass each value to set_member, which checks its type before storing it.
 * Writing follows the order that the array form expects. partial_meta_chunks turns a record's
 * bitmap into one flag per chunk.
 */
#include "app/downloads/partial/partial_meta.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <nlohmann/json.hpp>

#include "app/downloads/partial/chunk_bitmap.hpp"

namespace corvetail::app::downloads {
namespace {

using Json = nlohmann::json;
constexpr std::size_t kDepthMax = 128;
// The order in which from_object checks the members, and so which error is reported when several
// are wrong: a bad total_size is named before a bad bitmap_hex.
constexpr std::array<std::string_view, 7> kMembers = {"total_size", "bitmap_hex", "mime_type", "bytes_received",
                                                      "chunk_size", "start_ranges", "head_only"};
// Positions of the members in the array form, which follows the written order.
constexpr std::array<std::string_view, 7> kOrder = {"total_size", "mime_type", "bytes_received", "bitmap_hex",
                                                    "chunk_size", "start_ranges", "head_only"};

/// Builds the value like nlohmann's own DOM parser, but refuses a member named twice in one
/// object and nesting deeper than 128 levels. Negative and fractional numbers are kept as such
/// for the type checks that follow.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  // Complete only when sax_parse has returned true; after a failure it holds whatever was built up
  // to then.
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(value)); }
  bool binary(binary_t&) override { return fail("valor binario"); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    Frame& top = stack_.back();
    // Refused as soon as the second name is read; otherwise its value would overwrite the first
    // one in place. The parser reports names only inside an object, so the stack is not empty
    // here.
    if (top.value->contains(name)) return fail("duplicate field `" + name + "`");
    top.key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Text after a complete value, as in "{} 1", is recognised by the library's own wording; other
    // syntax errors pass its message on unchanged.
    const std::string_view what = ex.what();
    return fail(what.find("expected end of input") != std::string_view::npos ? "trailing characters"
                                                                            : std::string(what));
  }

 private:
  struct Frame {
    // Points into root's tree. It stays valid because values are added only to the innermost open
    // container: a parent array cannot grow, and so move its elements, until this child is closed.
    Json* value;
    std::string key;
  };
  bool fail(std::string why) {
    // The first reason is kept, and returning false makes the parser stop.
    if (error.empty()) error = std::move(why);
    return false;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    // Stores under the name that key() saved last. The address of the stored element goes back to
    // open(), which needs it to fill a nested container.
    return &((*top.value)[top.key] = std::move(value));
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // The outermost container meets an empty stack, so 128 may be open at once and the 129th is
    // refused.
    if (stack_.size() >= kDepthMax) return fail("nesting deeper than 128 levels");
    stack_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<Frame> stack_;
};

Result<std::uint64_t> as_u64(const Json& value, std::string_view member) {
  // Accepts whole numbers from 0 to the 64-bit limit. -1 fails as negative, 5.0 as a float, and so
  // does a larger whole number, because the parser delivers it as a float.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return fail("invalid type for `" + std::string(member) + "`: expected u64");
  }
  return value.get<std::uint64_t>();
}

Result<void> set_member(PartialMeta& meta, std::string_view member, const Json& value) {
  auto wrong = [&](std::string_view expected) {
    return fail("invalid type for `" + std::string(member) + "`: expected " + std::string(expected));
  };
  if (member == "total_size" || member == "bytes_received") {
    auto number = as_u64(value, member);
    if (!number) return tl::unexpected(number.error());
    (member == "total_size" ? meta.total_size : meta.bytes_received) = *number;
  } else if (member == "mime_type") {
    if (!value.is_string()) return wrong("string");
    meta.mime_type = value.get<std::string>();
  } else if (member == "bitmap_hex") {
    // null leaves the field untouched, the same result as a record without this member.
    if (value.is_null()) return {};
    if (!value.is_string()) return wrong("string or null");
    meta.bitmap_hex = value.get<std::string>();
  } else if (member == "chunk_size") {
    if (value.is_null()) return {};
    auto number = as_u64(value, member);
    if (!number) return tl::unexpected(number.error());
    meta.chunk_size = *number;
  } else if (member == "start_ranges") {
    if (value.is_null()) return {};
    if (!value.is_array()) return wrong("array or null");
    // Created before the loop, so an empty array gives a list that is present but empty, unlike
    // null; write_partial_meta keeps that difference.
    meta.start_ranges.emplace();
    for (const auto& range : value) {
      if (!range.is_array() || range.size() != 2) return wrong("pairs [start, end]");
      auto start = as_u64(range[0], member);
      auto end = as_u64(range[1], member);
      if (!start || !end) return wrong("pairs of u64");
      meta.start_ranges->emplace_back(*start, *end);
    }
  } else if (member == "head_only") {
    // Unlike the three members before it, this one does not accept null.
    if (!value.is_boolean()) return wrong("boolean");
    meta.head_only = value.get<bool>();
  }
  return {};
}

Result<PartialMeta> from_object(const Json& object) {
  PartialMeta meta;
  for (const auto& member : kMembers) {
    // Only the known names are looked up, so other members of the object are ignored.
    if (!object.contains(member)) continue;
    if (auto set = set_member(meta, member, object.at(std::string(member))); !set) return tl::unexpected(set.error());
  }
  // Comes after the type checks: {"mime_type": 5} is reported as a wrong type, not as a missing
  // total_size.
  if (!object.contains("total_size")) return fail("missing field `total_size`");
  if (!object.contains("mime_type")) return fail("missing field `mime_type`");
  return meta;
}

Result<PartialMeta> from_array(const Json& array) {
  if (array.size() > kOrder.size()) return fail("invalid length " + std::to_string(array.size()) + ", expected 7");
  if (array.size() < 1) return fail("missing field `total_size`");
  if (array.size() < 2) return fail("missing field `mime_type`");
  PartialMeta meta;
  // Members may be left off the end: an array of two sets total_size and mime_type, and the other
  // five keep their defaults.
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (auto set = set_member(meta, kOrder[i], array[i]); !set) return tl::unexpected(set.error());
  }
  return meta;
}

}  // namespace

void write_partial_meta(const PartialMeta& meta, std::string& out) {
  // The ordered type keeps the members as assigned here; plain json would sort them by name.
  nlohmann::ordered_json record;
  record["total_size"] = meta.total_size;
  record["mime_type"] = meta.mime_type;
  record["bytes_received"] = meta.bytes_received;
  record["bitmap_hex"] = meta.bitmap_hex ? nlohmann::ordered_json(*meta.bitmap_hex) : nullptr;
  record["chunk_size"] = meta.chunk_size ? nlohmann::ordered_json(*meta.chunk_size) : nullptr;
  if (meta.start_ranges) {
    auto ranges = nlohmann::ordered_json::array();
    for (const auto& [start, end] : *meta.start_ranges) ranges.push_back({start, end});
    record["start_ranges"] = std::move(ranges);
  }
  // Left out when false, as start_ranges is when unset, so the shortest record has five members,
  // with null for an unset bitmap or chunk size.
  if (meta.head_only) record["head_only"] = true;
  // Appends to whatever out already holds. The replace handler puts U+FFFD in place of invalid
  // UTF-8, for which dump would throw by default.
  out += record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_partial_meta(const PartialMeta& meta) {
  std::string out;
  write_partial_meta(meta, out);
  return out;
}

Result<PartialMeta> read_partial_meta(std::string_view text) {
  StrictBuilder builder;
  // The final true makes the parser insist that nothing but white space follows the value.
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!parsed) return fail(builder.error.empty() ? "malformed record" : builder.error);
  if (builder.root.is_object()) return from_object(builder.root);
  if (builder.root.is_array()) return from_array(builder.root);
  return fail("invalid type: expected struct PartialMeta");
}

Result<PartialMeta> read_partial_meta(ByteView bytes) {
  return read_partial_meta(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> partial_meta_chunks(const PartialMeta& meta, const std::filesystem::path& file) {
  // A record without a chunk size falls back to kChunkSize: 5,000,000 bytes then make 3 chunks.
  const auto n = chunk_count(meta.total_size, meta.chunk_size.value_or(kChunkSize));
  if (!meta.bitmap_hex) return std::vector<std::uint8_t>(n, 0);
  const auto& hex = *meta.bitmap_hex;
  // Serves only the warning, since decode_chunk_bitmap itself reads such text as nothing held.
  const bool is_hex = hex.size() % 2 == 0 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!is_hex) spdlog::warn("[MEDIA] {}: el mapa de trozos no es hexadecimal; se toma como vacío", file.string());
  return decode_chunk_bitmap(hex, n);
}

}  // namespace corvetail::app::downloads
