/*
 * Decides which of two records for one key survives, and applies that to a local write, a whole
 * map or a page of rows. Each route ends in `acct_merge`, which asks `beats` for the order of the
 * key's class and lets `take` store a winner. The class orders fall back to the ordinary chain on
 * a tie, so two records compare equal only when every field matches. That makes the surviving
 * record independent of arrival order. Rows from a page must pass `admissible` before they are
 * converted.
 */
#include "core/account_state/acct_map.hpp"

#include <algorithm>

namespace corvetail::core {
namespace {

// These spellings and sizes must agree with the keys and encoders of the key space; a key that no
// longer matches would silently fall to the ordinary chain.
constexpr std::string_view kCounterPrefix = "read/";
constexpr std::string_view kInboxEpochKey = "set/inbox_epoch";
constexpr std::string_view kGroupKeyPrefix = "gkey/";
constexpr std::size_t kCounterValueBytes = 8;
constexpr std::size_t kGroupKeyValueBytes = 36;

// -1, 0 or 1 as `a` is below, equal to or above `b`.
template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Unsigned bytes, a proper prefix first.
int compare_values(const Bytes& a, const Bytes& b) {
  // For example, {1} is below {1, 0}, and {2} is above both.
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) return -1;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) return 1;
  return 0;
}

// The ordinary chain: above 0 when `in` beats `held`, 0 when everything is equal.
int ordinary_order(const AcctRecord& in, const AcctRecord& held) {
  if (int c = three_way(in.lamport, held.lamport)) return c;
  if (int c = three_way(in.device, held.device)) return c;
  // At the same time and device a deletion loses to a live record.
  if (in.deleted() != held.deleted()) return in.deleted() ? -1 : 1;
  if (!in.deleted()) {
    // Both values exist at this point: the two records agree on being deleted, and this one is
    // not.
    if (int c = compare_values(*in.value, *held.value)) return c;
  }
  return three_way(in.wall_s, held.wall_s);
}

std::int64_t be_signed64(const Bytes& value) {
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < kCounterValueBytes; ++i) number = (number << 8) | value[i];
  return static_cast<std::int64_t>(number);
}

std::uint32_t be_unsigned32(const Bytes& value) {
  return (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) | (std::uint32_t{value[2]} << 8) |
         std::uint32_t{value[3]};
}

bool live_of_size(const AcctRecord& record, std::size_t size) { return !record.deleted() && record.value->size() == size; }

// Counter keys: a live record beats a deleted one whatever the clocks; among live ones an
// 8-byte value beats any other length and the larger signed number wins.
int counter_order(const AcctRecord& in, const AcctRecord& held) {
  // A deletion at time 50 therefore loses to a live counter at time 3, so deleting a counter does
  // not stick against a live record.
  if (in.deleted() != held.deleted()) return in.deleted() ? -1 : 1;
  if (in.deleted()) return ordinary_order(in, held);
  const bool in_number = in.value->size() == kCounterValueBytes;
  const bool held_number = held.value->size() == kCounterValueBytes;
  if (in_number && held_number) {
    // The number outranks the clock: 7 written at time 2 beats 5 written at time 9. The comparison
    // is signed, so -1 is below 0.
    if (int c = three_way(be_signed64(*in.value), be_signed64(*held.value))) return c;
    return ordinary_order(in, held);
  }
  if (in_number != held_number) return in_number ? 1 : -1;
  return ordinary_order(in, held);
}

// Group-key keys: a live 36-byte value beats anything else, and the larger leading key
// version wins among them.
int group_key_order(const AcctRecord& in, const AcctRecord& held) {
  // A deletion and a live value of another length fall in the same group here, so between those
  // two the ordinary chain decides.
  const bool in_key = live_of_size(in, kGroupKeyValueBytes);
  const bool held_key = live_of_size(held, kGroupKeyValueBytes);
  if (in_key && held_key) {
    if (int c = three_way(be_unsigned32(*in.value), be_unsigned32(*held.value))) return c;
    return ordinary_order(in, held);
  }
  if (in_key != held_key) return in_key ? 1 : -1;
  return ordinary_order(in, held);
}

bool beats(std::string_view key, const AcctRecord& in, const AcctRecord& held) {
  switch (acct_key_class(key)) {
    case AcctKeyClass::Counter: return counter_order(in, held) > 0;
    case AcctKeyClass::GroupKey: return group_key_order(in, held) > 0;
    case AcctKeyClass::Ordinary: break;
  }
  return ordinary_order(in, held) > 0;
}

void take(AcctMap& map, std::string_view key, const AcctRecord& incoming) {
  // Reached for winners only, so a record that loses leaves `seen_lamport` as it was. The maximum
  // is still needed, because a counter or group key can win with an older time.
  map.seen_lamport = std::max(map.seen_lamport, incoming.lamport);
  auto found = map.records.find(key);
  if (found == map.records.end()) {
    map.records.emplace(std::string(key), incoming);
  } else {
    found->second = incoming;
  }
}

bool admissible(const RecordV1& row) {
  if (!is_acct_key(row.key)) return false;
  // Must be tested before `acct_record_of`, whose cast to unsigned would turn a negative time into
  // one above the ceiling that wins ordinary clashes.
  if (row.lamport < 0) return false;  // 2^63 or more on the wire
  if (row.deleted) return row.value.empty();
  return row.value.size() <= kAcctValueMaxBytes;
}

}  // namespace

bool is_acct_key(std::string_view key) {
  if (key.empty() || key.size() > kAcctKeyMaxBytes) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up fail the upper bound, so non-ASCII text is refused along with spaces and
    // control characters.
    return byte >= 0x21 && byte <= 0x7E;
  });
}

AcctKeyClass acct_key_class(std::string_view key) {
  if (key == kInboxEpochKey) return AcctKeyClass::Counter;
  if (key.size() >= kCounterPrefix.size() && key.starts_with(kCounterPrefix)) return AcctKeyClass::Counter;
  if (key.size() >= kGroupKeyPrefix.size() && key.starts_with(kGroupKeyPrefix)) return AcctKeyClass::GroupKey;
  return AcctKeyClass::Ordinary;
}

bool acct_merge(AcctMap& map, std::string_view key, const AcctRecord& incoming) {
  const auto found = map.records.find(key);
  // A tie counts as a loss, so merging the same record again returns false and changes nothing.
  if (found != map.records.end() && !beats(key, incoming, found->second)) return false;
  take(map, key, incoming);
  return true;
}

std::vector<std::string> acct_merge_all(AcctMap& target, const AcctMap& source) {
  std::vector<std::string> taken;
  for (const auto& [key, record] : source.records) {
    if (acct_merge(target, key, record)) taken.push_back(key);
  }
  return taken;
}

PageMergeResult merge_page_records(AcctMap& map, std::span<const RecordV1> records) {
  PageMergeResult result;
  for (const auto& row : records) {
    // A refused row is counted and skipped, and the rest of the page still merges. A row that is
    // admitted but loses appears neither in `refused` nor in `taken`.
    if (!admissible(row)) {
      ++result.refused;
      continue;
    }
    // A key that occurs twice on a page is listed twice when its second row beats the first.
    if (acct_merge(map, row.key, acct_record_of(row))) result.taken.push_back(row.key);
  }
  return result;
}

RecordV1 acct_row(std::string_view key, const AcctRecord& record) {
  // The cast keeps the number intact for times up to the ceiling. A deletion gets an empty value,
  // the form that `admissible` demands when the row is read back.
  return RecordV1{std::string(key), static_cast<std::int64_t>(record.lamport), record.device, record.wall_s,
                  record.deleted(), record.deleted() ? Bytes{} : *record.value};
}

AcctRecord acct_record_of(const RecordV1& row) {
  AcctRecord record{std::nullopt, static_cast<std::uint64_t>(row.lamport), row.device, row.wall_s};
  if (!row.deleted) record.value = row.value;
  return record;
}

}  // namespace corvetail::core
