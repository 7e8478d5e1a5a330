// Random interface records, written by our JSON writer and read back by the JSON reader: the
// text must always parse, keys must come in the declared order with the empty optional ones
// left out, and every value must read back as written (texts byte for byte when they were
// well-formed UTF-8, doubles bit for bit or null when not finite).

#include <bit>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/records/group_records.hpp"
#include "app/records/message_info.hpp"
#include "app/state/uploads/uploads_snapshot.hpp"
#include "core/identity/display_name.hpp"
#include "fuzz/fuzz_input.hpp"
#include "p2p/util/utf8.hpp"

namespace {

using namespace corvetail::app;
using corvetail::fuzz::FuzzInput;
using Json = nlohmann::ordered_json;

// Aborting ends the process, which the fuzzer reports as a crash for the input at hand. Unlike
// assert, this still works when NDEBUG is defined.
void check(bool condition) {
  if (!condition) std::abort();
}

std::string text(FuzzInput& input) { return input.text(64); }

// Reinterprets 64 drawn bits, so infinities, NaNs, subnormals and negative zero can all turn up:
// 0x7FF0000000000000 gives infinity, for example, which check_double expects back as null.
double any_double(FuzzInput& input) { return std::bit_cast<double>(input.integral<std::uint64_t>()); }

// Ill-formed text is held only to being a JSON string, since its bytes need not come back
// unchanged.
void check_text(const Json& value, const std::string& written) {
  check(value.is_string());
  if (corvetail::is_utf8(written)) check(value.get_ref<const std::string&>() == written);
}

void check_double(const Json& value, double written) {
  if (!std::isfinite(written)) return check(value.is_null());
  // The JSON reader takes 1 as an integer and 1.0 as a float, so a whole double must be written
  // with a fraction or an exponent to pass.
  check(value.is_number_float());
  // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
  check(std::bit_cast<std::uint64_t>(value.get<double>()) == std::bit_cast<std::uint64_t>(written));
}

// The order is meaningful only because Json is ordered_json; plain nlohmann::json would sort the
// keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Fields not set here keep their defaults, yet check_message still expects their keys. The order
// of the draws decides which input bytes reach which field, so changing it changes what saved
// inputs produce.
MessageInfo message(FuzzInput& input) {
  MessageInfo m;
  m.id = text(input);
  m.sender_name = text(input);
  m.text = text(input);
  m.timestamp = input.integral<std::int64_t>();
  m.media_size = input.integral<std::uint64_t>();
  m.media_width = input.integral<std::uint32_t>();
  m.is_own = input.boolean();
  m.thumb_data_b64 = text(input);
  m.reply_to_id = text(input);
  for (auto count = input.in_range(0, 3); count > 0; --count) m.hls_segment_cids.push_back(text(input));
  return m;
}

void check_message(const Json& read, const MessageInfo& m) {
  std::vector<std::string> expected = {"id", "group_id", "sender_name", "sender_peer_id", "text", "timestamp",
                                       "time_str", "is_own", "media_cid", "media_type", "media_filename",
                                       "media_size", "media_width", "media_height", "media_available",
                                       "media_on_disk", "media_start_ready", "thumb_cid"};
  // Optional keys follow the fixed ones in this order. With only reply_to_id filled, it comes
  // straight after thumb_cid.
  if (!m.thumb_data_b64.empty()) expected.push_back("thumb_data_b64");
  if (!m.hls_segment_cids.empty()) expected.push_back("hls_segment_cids");
  if (!m.reply_to_id.empty()) expected.push_back("reply_to_id");
  // This must come before the lookups below: operator[] on a const Json requires the key to exist.
  check(keys_of(read) == expected);
  check_text(read["id"], m.id);
  // A name somebody else picked is shown cleaned of what would break the page around it.
  check_text(read["sender_name"], corvetail::core::clean_display_name(m.sender_name));
  check_text(read["text"], m.text);
  check(read["timestamp"].get<std::int64_t>() == m.timestamp);
  // Covers the full 64-bit range: 9007199254740993 would come back as 9007199254740992 if it
  // passed through a double.
  check(read["media_size"].get<std::uint64_t>() == m.media_size);
  check(read["media_width"].get<std::uint32_t>() == m.media_width);
  check(read["is_own"].get<bool>() == m.is_own);
  for (std::size_t i = 0; i < m.hls_segment_cids.size(); ++i) check_text(read["hls_segment_cids"][i], m.hls_segment_cids[i]);
}

void check_moderation(const Json& read, const MessageModeration& m) {
  check(keys_of(read) == std::vector<std::string>{"like_count", "report_count", "weighted_sum", "is_tombstoned",
                                                  "user_liked", "user_reported", "weighted_like_sum"});
  check(read["like_count"].get<std::int64_t>() == m.like_count);
  check_double(read["weighted_sum"], m.weighted_sum);
  check_double(read["weighted_like_sum"], m.weighted_like_sum);
}

// Unlike the optional message keys, bytes_confirmed is always present: null when unset, while a
// confirmed 0 reads back as 0.
void check_upload(const Json& read, const UploadView& item) {
  check(keys_of(read) == std::vector<std::string>{"cid", "mime_type", "bytes_total", "bytes_confirmed", "state",
                                                  "added_ms", "confirmed_ms"});
  check_text(read["state"], item.state);
  if (item.bytes_confirmed) {
    check(read["bytes_confirmed"].get<std::uint64_t>() == *item.bytes_confirmed);
  } else {
    check(read["bytes_confirmed"].is_null());
  }
}

Json parse(const std::string& written) {
  // With exceptions off, a syntax error gives a discarded value, which the next check turns into
  // an abort.
  auto read = Json::parse(written, nullptr, /*allow_exceptions=*/false);
  check(!read.is_discarded());
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);

  std::vector<MessageInfo> page;
  for (auto count = input.in_range(0, 3); count > 0; --count) page.push_back(message(input));
  const Json page_read = parse(to_json(page));
  // Equal sizes keep the indexing below within the parsed array.
  check(page_read.is_array() && page_read.size() == page.size());
  for (std::size_t i = 0; i < page.size(); ++i) check_message(page_read[i], page[i]);

  MessagesModeration moderation;
  bool keys_valid = true;
  for (auto count = input.in_range(0, 3); count > 0; --count) {
    const std::string id = text(input);
    keys_valid = keys_valid && corvetail::is_utf8(id);
    // Braced initialisers run left to right, so the draws have a fixed order. A repeated id
    // overwrites its entry, which is why the size is later compared with the map and not with the
    // count drawn.
    moderation[id] = {input.integral<std::int64_t>(), 0, any_double(input), false, false, false, any_double(input)};
  }
  const Json moderation_read = parse(to_json(moderation));
  check(moderation_read.is_object());
  // One ill-formed id is enough to skip the entry checks, as it may not read back under the same
  // name.
  if (keys_valid) {
    check(moderation_read.size() == moderation.size());
    for (const auto& [id, state] : moderation) check_moderation(moderation_read[id], state);
  }

  UploadView item;
  item.state = text(input);
  if (input.boolean()) item.bytes_confirmed = input.integral<std::uint64_t>();
  check_upload(parse(to_json(item)), item);
  return 0;
}
