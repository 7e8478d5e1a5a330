#include "core/store/shared_file_thumbs.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> set_shared_file_thumb_if_empty(SqliteStore& store, std::string_view cid, std::string_view thumb_cid) {
  if (cid.empty() || thumb_cid.empty()) return false;
  auto writer = store.lock_writer();
  auto changed =
      execute_sql(*writer, "UPDATE shared_files SET thumb_cid = ?2 WHERE cid = ?1 AND thumb_cid = ''", cid, thumb_cid);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

}  // namespace corvetail::core
