#include "core/store/preview_mark.hpp"

#include <string>

#include "core/store/settings.hpp"

namespace corvetail::core {

bool is_group_preview(SqliteStore& store, std::string_view group_id) {
  auto mark = get_config(store, std::string(kPreviewMarkPrefix) + std::string(group_id));
  return mark && mark->has_value();
}

}  // namespace corvetail::core
