/*
 * Builds SQL conditions on message rows as text, with the values for their numbered placeholders
 * kept beside them in the order `bind_sql_params` binds them.
 */
#include "core/store/message_conditions.hpp"

#include <array>
#include <variant>

namespace corvetail::core {
namespace {

constexpr std::array<std::string_view, 9> kPlaintextColumns = {
    "text",      "sender_name",  "thumb_data",       "hls_manifest", "media_filename",
    "media_key", "hls_init_key", "hls_segment_keys", "thumb_key"};

constexpr std::string_view kEnvelopedCondition = " AND length(enc_body) > 0";
// Both uses of ?2 read one bound value, so the peer id must be the second parameter; a NULL sender
// passes neither branch.
constexpr std::string_view kOwnOrEnvelopedCondition =
    " AND ((sender_peer_id = ?2 AND id != '') OR (sender_peer_id != ?2 AND length(enc_body) > 0))";
constexpr int kMaxListedIdBytes = 128;

}  // namespace

std::string opened_row_condition(std::string_view alias) {
  std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
  // The parentheses keep the OR chain whole when a caller joins it with AND; alias "m" gives
  // "(length(m.text) > 0 OR length(m.sender_name) > 0 ...".
  std::string condition = "(";
  for (std::size_t i = 0; i < kPlaintextColumns.size(); ++i) {
    if (i > 0) condition += " OR ";
    condition += "length(" + prefix + std::string(kPlaintextColumns[i]) + ") > 0";
  }
  condition += ")";
  return condition;
}

Result<void> bind_sql_params(Statement& statement, const std::vector<SqlParam>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] goes to ?1.
    auto bound = std::visit([&](const auto& value) { return statement.bind(static_cast<int>(i + 1), value); },
                            params[i]);
    if (!bound) return bound;
  }
  return {};
}

RowFilter history_row_filter(std::string_view group_id, const HistoryScope& scope, bool bypass_index) {
  RowFilter filter;
  filter.where = "group_id = ?1 AND ";
  filter.where += bypass_index ? "+timestamp" : "timestamp";
  // The cast makes length() count bytes, not characters: 64 two-byte letters make 128 and pass, 65
  // make 130 and do not.
  filter.where += " >= 0 AND length(CAST(id AS BLOB)) <= " + std::to_string(kMaxListedIdBytes);
  filter.params.emplace_back(std::string(group_id));
  switch (scope.kind) {
    case HistoryScope::Kind::All:
      break;
    case HistoryScope::Kind::Enveloped:
      filter.where += kEnvelopedCondition;
      break;
    case HistoryScope::Kind::OwnOrEnveloped:
      filter.where += kOwnOrEnvelopedCondition;
      filter.params.emplace_back(scope.peer_id);
      break;
  }
  return filter;
}

}  // namespace corvetail::core
