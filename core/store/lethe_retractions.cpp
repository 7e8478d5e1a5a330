#include "core/store/lethe_retractions.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::vector<LetheRetraction>> list_lethe_retractions(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT cid, by_peer, verified FROM lethe_retractions",
                    [](const Statement& row) -> Result<LetheRetraction> {
                      LetheRetraction retraction;
                      return RequiredColumns(row)
                          .text(0, retraction.cid)
                          .blob(1, retraction.by_peer)
                          .flag(2, retraction.verified)
                          .finish(retraction);
                    });
}

}  // namespace corvetail::core
