/*
 * Turns database rows into messages, groups and lists of content ids, and converts lists to and
 * from their stored text. The row readers go by column position, so each query must select its
 * columns in the order used here. Essential columns go through RequiredColumns and fail the row,
 * while the message's later columns and the group's JSON lists fall back to defaults, so one bad
 * optional value does not lose the row.
 */
#include "core/store/row_readers.hpp"

#include <nlohmann/json.hpp>

#include "core/store/required_columns.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// Lenient reads: a value that cannot be read gives the field's default.
std::uint32_t low_u32_or_zero(const Statement& row, int column) {
  auto value = row.column_int(column);
  // Keeps the low 32 bits instead of rejecting a value out of range: 4,294,967,297 gives 1 and -1
  // gives 4,294,967,295.
  return value ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)) : 0;
}

std::string text_or_empty(const Statement& row, int column) {
  auto value = utf8_text(row, column);
  return value ? std::move(*value) : std::string();
}

Bytes blob_or_empty(const Statement& row, int column) {
  auto value = row.column_blob(column);
  return value ? std::move(*value) : Bytes();
}

std::vector<std::string> json_list_or_empty(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // ends here too.
  if (!parsed.is_array()) return {};
  std::vector<std::string> items;
  for (const auto& item : parsed) {
    // One item of another type empties the whole list: ["a", 1] gives no items, not just "a".
    if (!item.is_string()) return {};
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace

// Commas are not escaped, so an item must not contain one or split_stored_list gives it back as
// two.
std::string join_stored_list(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ',';
    joined += items[i];
  }
  return joined;
}

std::vector<std::string> split_stored_list(std::string_view text) {
  std::vector<std::string> items;
  // Without this test an empty text would give one empty item instead of none.
  if (text.empty()) return items;
  std::size_t start = 0;
  // Empty pieces are kept, so positions survive: "a,,b" gives three items and "a," gives two, the
  // last one empty.
  for (;;) {
    const auto comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      items.emplace_back(text.substr(start));
      return items;
    }
    items.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// Drops blank pieces, so " a, ,b" gives "a" and "b". Positions shift, which makes this unfit for
// lists matched by index.
std::vector<std::string> split_cid_list(std::string_view text) {
  std::vector<std::string> ids;
  for (const auto& piece : split_stored_list(text)) {
    const auto id = trim_white_space(piece);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

Result<std::string> to_json_list(const std::vector<std::string>& items) {
  // dump() throws on text that is not UTF-8; the exception is caught here and given back as an
  // error.
  try {
    return nlohmann::json(items).dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());  // text that is not UTF-8
  }
}

Result<ChatMessage> read_message_row(const Statement& row) {
  ChatMessage m;
  RequiredColumns required(row);
  required.text(0, m.id);
  required.text(1, m.group_id);
  required.blob(2, m.sender_peer_id);
  required.text(3, m.sender_name);
  required.integer(4, m.timestamp);
  required.text(5, m.text);
  required.text(6, m.reply_to_id);
  required.text(7, m.media_cid);
  required.text(8, m.media_type);
  required.text(9, m.media_filename);
  required.integer(10, m.media_size);
  // Must come before the message is used: after a failed read the later required fields hold no
  // row data.
  if (auto ok = required.outcome(); !ok) return tl::unexpected(ok.error());

  m.media_width = low_u32_or_zero(row, 11);
  m.media_height = low_u32_or_zero(row, 12);
  m.thumb_cid = text_or_empty(row, 13);
  m.thumb_data = blob_or_empty(row, 14);
  m.hls_manifest = text_or_empty(row, 15);
  m.hls_init_cid = text_or_empty(row, 16);
  m.hls_segment_cids = split_stored_list(text_or_empty(row, 17));
  m.reshare_of_msg_id = text_or_empty(row, 18);
  m.media_enc = low_u32_or_zero(row, 19);
  m.media_key = text_or_empty(row, 20);
  m.hls_init_key = text_or_empty(row, 21);
  // Split the same way as the segment ids above, so an empty key keeps its place in the list.
  m.hls_segment_keys = split_stored_list(text_or_empty(row, 22));
  m.enc_body = blob_or_empty(row, 23);
  m.thumb_key = text_or_empty(row, 24);
  m.seal = blob_or_empty(row, 25);
  m.wire_sender = blob_or_empty(row, 26);
  return m;
}

Result<std::vector<std::string>> read_message_pieces(const Statement& row) {
  std::vector<std::string> pieces;
  // These three are added even when empty, so the segment ids start at index 3. Their text is not
  // checked for UTF-8.
  for (int column = 0; column < 3; ++column) {
    auto text = row.column_text(column);
    if (!text) return tl::unexpected(text.error());
    pieces.push_back(std::move(*text));
  }
  auto segments = row.column_text(3);
  if (!segments) return tl::unexpected(segments.error());
  for (auto& segment : split_cid_list(*segments)) pieces.push_back(std::move(segment));
  return pieces;
}

Result<Group> read_group_row(const Statement& row) {
  Group g;
  std::string topic_ids;
  std::string tags;
  RequiredColumns required(row);
  required.text(0, g.id);
  required.text(1, g.name);
  required.text(2, g.description);
  required.text(3, g.avatar_cid);
  required.blob(4, g.creator_peer_id);
  required.integer(5, g.created_at);
  required.text(6, topic_ids);
  required.text(7, tags);
  required.integer(8, g.member_count);
  required.text(9, g.creator_name);
  required.integer(10, g.created_at_ns);
  required.text(11, g.name_at_creation);
  if (auto ok = required.outcome(); !ok) return tl::unexpected(ok.error());
  // The column itself had to be readable, but text that is not a JSON list of strings just leaves
  // the list empty.
  g.topic_ids = json_list_or_empty(topic_ids);
  g.tags = json_list_or_empty(tags);
  return g;
}

}  // namespace corvetail::core
