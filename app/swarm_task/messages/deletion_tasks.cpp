/*
 * Removes a deleted message and the media files that deleted messages or groups leave behind. Both
 * tasks filter the media ids first and then go through remove_if_unreferenced, which asks the
 * store before touching the disk.
 */
#include "app/swarm_task/messages/deletion_tasks.hpp"

#include <algorithm>

#include "app/swarm_task/messages/media_files.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Keeps out ids that could act as a path: "../a" fails on its dots and slashes. An empty id fails
// too, as does one over 128 characters.
bool letters_and_digits(const std::string& cid) {
  return !cid.empty() && cid.size() <= 128 && std::ranges::all_of(cid, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Only a definite "nobody refers to it" removes a file: a failed look-up keeps it.
void remove_if_unreferenced(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            const std::string& cid) {
  auto referenced = core::is_media_referenced(store, cid);
  if (!referenced || *referenced) return;
  remove_media_files(media_folders(store, data_folder), cid);
}

}  // namespace

void delete_message_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                         const core::DeleteMediaSignal& signal, std::int64_t now) {
  (void)core::mark_message_absent(store, signal.group_id, signal.message_id, now);
  // Runs after the message is marked absent, so that its own row does not count as a reference to
  // the file.
  if (letters_and_digits(signal.media_cid)) remove_if_unreferenced(store, data_folder, signal.media_cid);
}

void delete_group_media_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                             const std::vector<std::string>& cids) {
  for (const auto& cid : cids) {
    if (core::is_safe_media_name(cid)) remove_if_unreferenced(store, data_folder, cid);
  }
}

}  // namespace corvetail::app::swarm_task
