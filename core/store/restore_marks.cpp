#include "core/store/restore_marks.hpp"

#include <string>
#include <vector>

#include "core/store/settings.hpp"

namespace corvetail::core {

Result<void> begin_restore_status(SqliteStore& store, std::int64_t started_at, std::string_view account,
                                  std::uint64_t root_seen) {
  const std::vector<ConfigPair> marks{
      {"restore:started_at", std::to_string(started_at)},
      {"restore:account", std::string(account)},
      {"restore:root_seen", std::to_string(root_seen)},
  };
  return replace_config_prefix(store, kRestorePrefix, marks);
}

Result<void> mark_created_here(SqliteStore& store, std::string_view account) {
  const std::vector<ConfigPair> marks{{"restore:created_here", std::string(account)}};
  return replace_config_prefix(store, kRestorePrefix, marks);
}

}  // namespace corvetail::core
