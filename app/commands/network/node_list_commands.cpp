/*
 * Reads and edits the bootstrap and Nerve lists of the running account, and stores the volunteer
 * switch. Each handler checks its arguments and picks the file or store before run_blocking takes
 * over, so the blocking part works on its own captured copies. With no account running the file
 * path is empty: a listing then answers an empty list, and an edit skips the file but still
 * answers success. Adding or removing a Nerve node also updates the note of which ones the user
 * named, which is kept in the store and not in the list file.
 */
#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>

#include "app/commands/network/network_command_bodies.hpp"
#include "app/commands/network/node_list_file.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/content_filter/named_nerves.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "app/state/open_account.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// An empty path stands for "no account is running", and callers must test for it before touching
// the disk. The running account is fetched once, so the test and the folder come from the same
// one.
std::filesystem::path account_file(const CommandEnv& env, const char* name) {
  const auto running = env.state.account->running();
  return running ? running->account_folder / name : std::filesystem::path();
}

// The path is settled by the caller, before the job starts, so an account change in between does
// not redirect the read.
CommandFuture list_nodes(std::filesystem::path file) {
  return run_blocking([file = std::move(file)]() -> CommandAnswer {
    return json_answer(file.empty() ? std::vector<std::string>{} : read_node_list(file));
  });
}

/// Run once the entry has left its file.
using AfterRemoval = std::function<void(const std::string& address)>;

// Removing rewrites the file even when nothing matched: its blanks and stray spaces go.
CommandFuture remove_node(std::filesystem::path file, CommandArgs& args, AfterRemoval after = {}) {
  // Matched exactly as it arrives, without trimming: "host:80/" does not remove an entry
  // "host:80".
  auto address = args.text("address");
  if (!address) return ready_answer(command_failure(address.error()));
  return run_blocking([file = std::move(file), address = std::move(*address),
                       after = std::move(after)]() -> CommandAnswer {
    if (!file.empty()) {
      edit_node_list(file, [&](std::vector<std::string>& entries) {
        // Takes out every entry equal to the address, so duplicates in a hand-edited file go
        // together.
        std::erase(entries, address);
        return true;
      });
    }
    // Runs even when no entry matched or there was no file to edit, so the follow-up must cope
    // with an address that was never listed.
    if (after) after(address);
    return null_answer();
  });
}

/// What the user names here, and only that, the blocklist takes from this Nerve list.
void note_named_nerve(const core::SqliteStorePtr& store, const std::string& address, bool named) {
  // Without an open store there is nowhere to keep the note, and the list edit stands on its own.
  if (!store) return;
  auto noted = named ? name_nerve(*store, address) : unname_nerve(*store, address);
  // A failure is only logged: by now the list has been dealt with, and the command's answer does
  // not depend on the note.
  if (!noted) spdlog::warn("[CMD] No se pudo anotar la Nerve {} como elegida por el usuario: {}", address, noted.error().message);
}

/// Where the log says a Nerve node would be checked ("/health" of its base address).
std::string health_address(std::string_view address) {
  if (address.size() > 3 && address.starts_with("http")) {
    while (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address) + "/health";
  }
  return "http://" + std::string(address) + "/health";
}

}  // namespace

CommandFuture get_bootstrap_nodes(CommandEnv env, CommandArgs) { return list_nodes(account_file(env, kBootstrapNodesFile)); }

CommandFuture get_nerve_nodes(CommandEnv env, CommandArgs) { return list_nodes(account_file(env, kNerveNodesFile)); }

CommandFuture remove_bootstrap_node(CommandEnv env, CommandArgs args) {
  return remove_node(account_file(env, kBootstrapNodesFile), args);
}

CommandFuture remove_nerve_node(CommandEnv env, CommandArgs args) {
  // The store is fetched when the command arrives and kept by the callback, which runs later
  // inside the blocking job.
  return remove_node(account_file(env, kNerveNodesFile), args,
                     [store = env.state.store_cell->get()](const std::string& address) {
                       note_named_nerve(store, address, false);
                     });
}

// The node is only written down; the start-up check of the next run asks it for "/health".
CommandFuture add_nerve_node(CommandEnv env, CommandArgs args) {
  auto address = args.text("address");
  if (!address) return ready_answer(command_failure(address.error()));
  // List entries are trimmed lines, so the address is trimmed before the duplicate check: "
  // host:80 " and "host:80" must count as the same node.
  const std::string trimmed(trim_white_space(*address));
  if (trimmed.empty()) return ready_answer(command_failure("Direccion vacia"));
  spdlog::info("Testing nerve connection: {}", health_address(trimmed));
  return run_blocking([file = account_file(env, kNerveNodesFile), store = env.state.store_cell->get(),
                       trimmed]() -> CommandAnswer {
    if (!file.empty()) {
      edit_node_list(file, [&](std::vector<std::string>& entries) {
        // Answering false leaves the file unwritten. The command still goes on to note the node
        // and answers as if it had been added.
        if (std::find(entries.begin(), entries.end(), trimmed) != entries.end()) return false;
        entries.push_back(trimmed);
        return true;
      });
    }
    // Also reached when the node was listed already, so adding it by hand marks it as named by the
    // user.
    note_named_nerve(store, trimmed, true);
    return json_answer(trimmed);
  });
}

// Only the choice is kept: nothing in the running node changes with it.
CommandFuture toggle_bootstrap_volunteer(CommandEnv env, CommandArgs args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return ready_answer(command_failure(enabled.error()));
  return run_blocking([store = env.state.store_cell->get(), enabled = *enabled]() -> CommandAnswer {
    // Unlike the list commands, this one fails without a store, since the store is the only place
    // the choice is kept.
    if (!store) return command_failure(kAccountNotReady);
    // The setting is kept as the text "true" or "false", so whatever reads it back must compare
    // words, not numbers.
    const char* value = enabled ? "true" : "false";
    if (auto stored = core::set_config(*store, "bootstrap:volunteer", value); !stored) {
      return command_failure(stored.error().message);
    }
    spdlog::info("Bootstrap volunteer toggled: {}", value);
    return null_answer();
  });
}

}  // namespace corvetail::app
