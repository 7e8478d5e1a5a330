/*
 * Keeps a bounded set of rival sealed copies per message id in `message_contenders`. Adding one
 * first clears the group's expired rows, then checks both limits, then stores the encoded message
 * under its digest; listing decodes the stored bytes again. Adding works on the caller's
 * connection, while listing and deleting obtain their own from the store.
 */
#include "core/store/messages_contenders.hpp"

#include <sodium.h>

#include <limits>

#include "core/store/messages_forms.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

Bytes sha256(ByteView data) {
  Bytes digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

// Rows that arrived before the returned second have expired. At 2,592,100 the cutoff is 100, so an
// arrival at 99 goes and one at 100 stays. A clock value near the lowest integer gives that lowest
// integer, since the subtraction would overflow.
std::int64_t expiry_cutoff(std::int64_t now) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  return now < kMin + kContenderLifetimeSeconds ? kMin : now - kContenderLifetimeSeconds;
}

struct ContenderCounts {
  std::int64_t of_message = 0;
  std::int64_t of_group = 0;
};

// One statement fetches both counts, so the two limits are judged on the same state of the table.
Result<ContenderCounts> count_contenders(Connection& writer, const ChatMessage& message) {
  auto counts = query_optional(
      writer,
      "SELECT (SELECT count(*) FROM message_contenders WHERE group_id = ?1 AND id = ?2), "
      "(SELECT count(*) FROM message_contenders WHERE group_id = ?1)",
      [](const Statement& row) -> Result<ContenderCounts> {
        auto of_message = row.column_int(0);
        if (!of_message) return tl::unexpected(of_message.error());
        auto of_group = row.column_int(1);
        if (!of_group) return tl::unexpected(of_group.error());
        return ContenderCounts{*of_message, *of_group};
      },
      message.group_id, message.id);
  if (!counts) return tl::unexpected(counts.error());
  return counts->value_or(ContenderCounts{});
}

}  // namespace

Result<bool> add_message_contender(Connection& writer, const ChatMessage& message, std::int64_t now) {
  if (!is_sealed_unopened(message)) return false;
  // Expired rows go before the count; otherwise they would still fill the limits and keep new
  // copies out.
  if (auto expired = execute_sql(writer, "DELETE FROM message_contenders WHERE group_id = ?1 AND arrived_at < ?2",
                                 message.group_id, expiry_cutoff(now));
      !expired) {
    return tl::unexpected(expired.error());
  }
  auto counts = count_contenders(writer, message);
  if (!counts) return tl::unexpected(counts.error());
  // With three copies of this id a fourth is still taken, with four the next is refused. The test
  // comes before the insert, so at a full limit even a copy already kept ends here.
  if (counts->of_message >= kMaxContendersPerMessage || counts->of_group >= kMaxContendersPerGroup) return false;

  const Bytes wire = encode_chat_message(message);
  // The digest covers the whole encoded message, so copies that differ in one byte have different
  // digests. An ignored insert changes no row and therefore returns false.
  auto inserted = execute_sql(writer,
                              "INSERT OR IGNORE INTO message_contenders (group_id, id, digest, wire, arrived_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)",
                              message.group_id, message.id, sha256(wire), wire, now);
  if (!inserted) return tl::unexpected(inserted.error());
  return *inserted > 0;
}

Result<std::vector<ChatMessage>> list_message_contenders(SqliteStore& store, std::string_view group_id,
                                                         std::string_view id) {
  auto reader = store.acquire_read_connection();
  auto wires = query_list(
      *reader, "SELECT wire FROM message_contenders WHERE group_id = ?1 AND id = ?2 ORDER BY arrived_at, digest",
      [](const Statement& row) { return row.column_blob(0); }, group_id, id);
  if (!wires) return tl::unexpected(wires.error());
  std::vector<ChatMessage> contenders;
  for (const auto& wire : *wires) {
    if (auto decoded = decode_chat_message(wire)) contenders.push_back(std::move(*decoded));
  }
  return contenders;
}

Result<void> delete_message_contenders(SqliteStore& store, std::string_view group_id, std::string_view id) {
  auto writer = store.lock_writer();
  auto deleted = execute_sql(*writer, "DELETE FROM message_contenders WHERE group_id = ?1 AND id = ?2", group_id, id);
  if (!deleted) return tl::unexpected(deleted.error());
  return {};
}

}  // namespace corvetail::core
