#pragma once
// SQL fragments over `messages` that several store operations share. They are built only from
// program constants; every outside value travels as a bound parameter.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::string_view kAlbumMediaType = "application/x-corvetail-album";
inline constexpr std::string_view kAlbumProposalMediaType = "application/x-corvetail-album-proposal";

/// "The row is opened": at least one of the nine plaintext columns is filled. `alias` may be empty.
std::string opened_row_condition(std::string_view alias);

/// Which rows a history query covers.
struct HistoryScope {
  enum class Kind { All, Enveloped, OwnOrEnveloped };
  Kind kind = Kind::All;
  Bytes peer_id;  // OwnOrEnveloped: that sender's rows with an id, and every other sender's envelopes

  static HistoryScope all() { return {}; }
  static HistoryScope enveloped() { return {Kind::Enveloped, {}}; }
  static HistoryScope own_or_enveloped(Bytes peer) { return {Kind::OwnOrEnveloped, std::move(peer)}; }
};
/// The row filter of `list_message_keys` is the same choice under its caller's name.
using MessageKeyFilter = HistoryScope;

using SqlParam = std::variant<std::string, Bytes>;

struct RowFilter {
  std::string where;            // without the word WHERE
  std::vector<SqlParam> params; // ?1, then ?2 for OwnOrEnveloped; callers number theirs after these
};

/// Binds `params` in order from ?1 on.
Result<void> bind_sql_params(Statement& statement, const std::vector<SqlParam>& params);

/// The WHERE clause of history listings. `bypass_index` writes "+timestamp" so SQLite keeps off the
/// (group_id, timestamp) index for that term. Rows with a negative timestamp or an id longer than
/// 128 bytes are never listed.
RowFilter history_row_filter(std::string_view group_id, const HistoryScope& scope, bool bypass_index);

}  // namespace corvetail::core
