/*
 * Carries out accepted withdrawals in a fixed order: the message's pieces are listed, the message
 * is marked absent, and the media half then works from that list alone. This is why the media half
 * can also serve a caller that has already removed the row. The group variant goes straight to the
 * removal of unreferenced media with the ids it is given.
 */
#include "app/swarm_task/signals/deletion_tasks.hpp"

#include <algorithm>

#include "app/downloads/lethe/lethe_retraction.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/messaging/withdrawn_media.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Accepts 1 to 128 ASCII letters or digits, so "abc123" passes while "abc/123" and an empty id
// fail. The ranges are spelled out so the answer does not depend on the locale.
bool letters_and_digits(const std::string& cid) {
  return !cid.empty() && cid.size() <= 128 && std::ranges::all_of(cid, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

void delete_message_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                         const core::DeleteMediaSignal& signal, std::int64_t now) {
  // The pieces are read while the row still names them; a failed read leaves the media alone.
  std::vector<std::string> pieces;
  if (!signal.media_cid.empty()) {
    pieces = core::list_message_media_pieces(store, signal.group_id, signal.message_id)
                 .value_or(std::vector<std::string>{signal.media_cid});
  }
  (void)core::mark_message_absent(store, signal.group_id, signal.message_id, now);
  remove_withdrawn_media(store, data_folder, signal, pieces);
}

void remove_withdrawn_media(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            const core::DeleteMediaSignal& signal, const std::vector<std::string>& pieces) {
  downloads::apply_lethe_retraction(store, data_folder, signal, pieces);
  if (letters_and_digits(signal.media_cid)) (void)core::remove_unreferenced_media(store, data_folder, pieces);
}

void delete_group_media_task(core::SqliteStore& store, const std::filesystem::path& data_folder,
                             const std::vector<std::string>& cids) {
  (void)core::remove_unreferenced_media(store, data_folder, cids);
}

}  // namespace corvetail::app::swarm_task
