#include "app/commands/run_blocking.hpp"
#include "app/commands/system/readable_setting.hpp"
#include "app/commands/system/system_command_bodies.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

// Only the settings the page reads; a missing one and a store that cannot be read both answer null.
CommandFuture get_config_value(CommandEnv env, CommandArgs args) {
  auto key = args.text("key");
  if (!key) return ready_answer(command_failure(key.error()));
  if (!is_readable_setting(*key)) return ready_answer(command_failure(kSettingNotReadable));
  return run_blocking([store = env.state.store_cell->get(), key = std::move(*key)]() -> CommandAnswer {
    if (!store) return null_answer();
    auto value = core::get_config(*store, key);
    if (!value || !*value) return null_answer();
    return json_answer(**value);
  });
}

}  // namespace corvetail::app
