/*
 * Answers one query by merging two sources: a blocking pass over the account's store and, when
 * that pass allows it, an HTTP answer. `get_media_groups` checks the argument and boxes `lookup`,
 * which runs `local_part` on the blocking pool and then awaits the requests one at a time. A
 * single LocalPart travels through both phases, so `add_nerve_groups` applies the same
 * private-chat and duplicate filters to remote groups as were applied to stored ones. Its address
 * list doubles as the decision to ask: when it is empty, no request goes out.
 */
#include "app/commands/media/media_group_lookup.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/content_filter/blocklist_slot.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "app/records/group_records.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/open_account.hpp"
#include "core/invitation/percent_coding.hpp"
#include "core/store/group_media.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

constexpr std::chrono::seconds kLookupLimit{15};

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

/// What the answer is built from: the own groups, the private chats, the local entries.
struct LocalPart {
  // Ids from the store's group list; being in it is what sets an entry's joined flag.
  std::set<std::string> own;
  std::set<std::string> private_chats;
  // Exactly the ids already in `entries`; private chats never get in, because both fillers test
  // for them first.
  std::set<std::string> seen;
  std::vector<MediaGroupRef> entries;
  bool private_chat_carries = false;
  // Stays empty when a private chat carries the object, which keeps the loop in `lookup` from
  // running.
  std::vector<std::string> addresses;
};

Result<LocalPart> local_part(const AppState& state, core::SqliteStore& store, const std::filesystem::path& folder,
                             const std::string& cid) {
  LocalPart part;
  if (auto groups = core::load_groups(store)) {
    for (const auto& group : *groups) part.own.insert(group.id);
  }
  // Unlike the group list above, this one must load: without it private chats could not be told
  // from groups, so its failure ends the query.
  auto chats = core::list_direct_chat_ids(store);
  if (!chats) return tl::unexpected(chats.error());
  part.private_chats.insert(chats->begin(), chats->end());
  auto names = core::list_media_group_names(store, cid);
  for (auto& group : names ? *names : std::vector<core::MediaGroup>{}) {
    // Tested before `seen`, and skipped without ending the loop so that later groups are still
    // listed. Stored groups A, P and B with P a private chat give entries A and B, set the flag
    // and leave no address to ask.
    if (part.private_chats.contains(group.group_id)) {
      part.private_chat_carries = true;
      continue;
    }
    if (!part.seen.insert(group.group_id).second) continue;
    part.entries.push_back(MediaGroupRef{group.group_id, group.name, part.own.contains(group.group_id)});
  }
  // Decided after the loop, since the private chat may stand anywhere in the list.
  if (!part.private_chat_carries) part.addresses = media_lookup_addresses(folder, alive_nerve_addresses(state));
  return part;
}

/// Adds the Nerve answer's groups that are neither private chats nor already listed.
void add_nerve_groups(LocalPart& part, const std::string& body) {
  // The `false` turns parse exceptions off: malformed text yields a discarded value, and the local
  // entries stay as they were.
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return;
  const auto groups = answer.find("groups");
  if (groups == answer.end() || !groups->is_array()) return;
  std::size_t read = 0;
  for (const auto& element : *groups) {
    // Counts the elements read, skipped ones included, so the limit bounds the work and not just
    // the additions: the 1,001st element ends the loop even if none before it was usable.
    if (++read > kLookupGroupsMax) break;
    if (!element.is_object()) continue;
    const auto id = element.find("group_id");
    if (id == element.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    const std::string group_id = id->get<std::string>();
    const auto name = element.find("group_name");
    // A missing or non-text name becomes an empty one; only the id is required.
    const std::string group_name = name != element.end() && name->is_string() ? name->get<std::string>() : "";
    // The id enters `seen` only if it is no private chat. A group already found in the store keeps
    // its local name, and a repeat within the answer is dropped.
    if (part.private_chats.contains(group_id) || !part.seen.insert(group_id).second) continue;
    part.entries.push_back(MediaGroupRef{group_id, group_name, part.own.contains(group_id)});
  }
}

// State and id are taken by value because the coroutine frame outlives the call that created it.
p2p::Task<CommandAnswer> lookup(AppState state, std::string cid) {
  auto open = open_account(state);
  if (!open) co_return command_failure(open.error());
  auto reading = on_blocking_pool<Result<LocalPart>>(
      [state, store = open->store, folder = open->identity->account_folder, cid] {
        return local_part(state, *store, folder, cid);
      },
      fail("la consulta de grupos se perdió"));
  auto part = co_await std::move(reading);
  if (!part) co_return command_failure(part.error().message);
  // The first 2xx answer ends the search, even if its body adds no group. With three addresses
  // where the first times out and the second answers 200, the third is not asked; if all of them
  // fail, the stored entries are still the answer.
  for (const auto& address : part->addresses) {
    HttpGetOptions options;
    options.timeout = kLookupLimit;
    options.max_body = kLookupAnswerMaxBytes;
    auto asking = http_get(media_lookup_url(address, cid), std::move(options));
    auto answer = co_await std::move(asking);
    if (!answer) {
      spdlog::info("[MEDIA-LOOKUP] Nerve {} failed: HTTP request failed: {}", address, answer.error().message);
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      spdlog::info("[MEDIA-LOOKUP] Nerve {} failed: HTTP {}", address, answer->status);
      continue;
    }
    add_nerve_groups(*part, answer->body);
    break;
  }
  co_return json_answer(part->entries);
}

}  // namespace

std::string media_lookup_url(std::string_view address, std::string_view cid) {
  const std::string base =
      address.starts_with("http") ? without_trailing_slashes(std::string(address)) : "http://" + std::string(address);
  // Encoding keeps characters such as "&" or "#" in the id from changing the query.
  return base + "/lookup-media?cid=" + core::percent_encode_component(cid);
}

std::vector<std::string> media_lookup_addresses(const std::filesystem::path& data_folder,
                                                const std::vector<std::string>& discovered) {
  std::vector<std::string> addresses = read_list_file(data_folder / kNerveNodesFile);
  for (const auto& address : discovered) {
    std::string trimmed = without_trailing_slashes(address);
    // Compared after trimming, so "a/" and "a" count as one address. Lines from the file come
    // first and are therefore asked first.
    if (trimmed.empty() || std::find(addresses.begin(), addresses.end(), trimmed) != addresses.end()) continue;
    addresses.push_back(std::move(trimmed));
  }
  return addresses;
}

std::span<const CommandEntry> media_group_commands() {
  static constexpr CommandEntry kTable[] = {
      {"get_media_groups", get_media_groups},
  };
  // The span only points at the table, so the table needs static storage.
  return kTable;
}

CommandFuture get_media_groups(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  return p2p::boxed(lookup(env.state, std::move(*cid)));
}

}  // namespace corvetail::app
