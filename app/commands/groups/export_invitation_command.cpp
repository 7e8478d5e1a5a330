// `export_invitation`: the ticked groups as an invitation file, as text for the clipboard (a
// join link for one group, the JSON text for several), or, with `download`, as the file's text
// for a browser to download (the page in a browser has no save dialog).
#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "app/commands/groups/downloads_folder.hpp"
#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/groups/invitation_answers.hpp"
#include "app/commands/groups/invitation_export.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/invitation/invitation_json.hpp"
#include "core/invitation/join_link.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// What the command's arguments come down to once parsed. With neither flag set the invitation goes
// to a file; with both set `to_clipboard` wins, because run_export tests it first.
struct ExportRequest {
  std::vector<std::string> group_ids;
  std::optional<std::string> dest_path;
  bool to_clipboard = false;
  bool download = false;
};

// Plural ending for the Spanish log lines: 1 gives "grupo", while 0 and 2 give "grupos".
std::string plural(std::size_t count) { return count == 1 ? "" : "s"; }

// Tries the plain link, then the long one, and falls back to the JSON text only when neither
// formatter yields a link.
std::string clipboard_text(const core::CorveInvitation& invitation, const std::string& json) {
  if (auto link = core::format_join_link(invitation)) return *link;
  if (auto link = core::format_join_link_long(invitation)) return *link;
  return json;
}

// A blank `dest_path` such as "  " counts as none and falls through to Downloads. Any other is
// used exactly as given, spaces included, since the trimmed copy serves only the test.
tl::expected<std::filesystem::path, std::string> destination(const ExportRequest& request,
                                                             const core::CorveInvitation& invitation) {
  if (request.dest_path && !trim_white_space(*request.dest_path).empty()) return std::filesystem::path(*request.dest_path);
  auto folder = downloads_folder();
  if (!folder) return tl::unexpected<std::string>("No se pudo encontrar la carpeta de Descargas");
  std::error_code error;
  // A folder that is already there is no error, and this overload reports a failure as a value
  // instead of throwing.
  std::filesystem::create_directories(*folder, error);
  if (error) return tl::unexpected(error.message());
  return *folder / invitation_file_name(invitation);
}

tl::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps the bytes as the JSON writer made them on every platform; an existing file
  // is replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so it has to come before the last test: a disk that
  // fills up only at the flush is then reported instead of answered as success.
  if (out) out.close();
  if (!out) return tl::unexpected("Escribiendo " + path.string() + ": " + std::error_code(errno, std::generic_category()).message());
  return {};
}

// Does the blocking part of the command. Every precondition is checked before the invitation is
// assembled, and the JSON is built once for all three outcomes.
CommandAnswer run_export(const CommandEnv& env, const ExportRequest& request) {
  auto store = command_store(env);
  if (!store) return command_failure(store.error());
  // One private chat among the ids refuses the whole export; it is not moved to the skipped ones.
  for (const std::string& id : request.group_ids) {
    if (auto allowed = ensure_not_private_chat(**store, id); !allowed) return command_failure(allowed.error());
  }
  auto identity = running_identity(env);
  if (!identity) return command_failure(identity.error());
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The flag follows the number of ids asked for, not of groups exported: two ids pass true even
  // if one of them ends up skipped.
  auto assembled = export_invitations(**store, (*identity)->keypair, (*identity)->peer_id, request.group_ids,
                                      request.group_ids.size() >= 2, now);
  if (!assembled) return command_failure(assembled.error());
  // The key events are queued before the outcome is chosen, so they go out for clipboard, download
  // and file alike, and a file that then fails to be written does not call them back.
  for (const core::KeyEventData& event : assembled->key_events) queue_key_event_publish(env, event);
  const std::string json = core::write_invitation_json(assembled->invitation);
  InvitationExport answer;
  answer.exported_count = static_cast<std::uint32_t>(assembled->invitation.groups.size());
  answer.skipped = std::move(assembled->skipped);
  if (request.to_clipboard) {
    answer.content = clipboard_text(assembled->invitation, json);
    spdlog::info("[INVITE] Invitación copiada al portapapeles ({} grupo{}, {} excluidos)", answer.exported_count,
                 plural(answer.exported_count), answer.skipped.size());
    return json_answer(answer);
  }
  if (request.download) {
    answer.content = json;
    spdlog::info("[INVITE] Invitación entregada al navegador ({} grupo{}, {} excluidos)", answer.exported_count,
                 plural(answer.exported_count), answer.skipped.size());
    return json_answer(answer);
  }
  auto path = destination(request, assembled->invitation);
  if (!path) return command_failure(path.error());
  if (auto written = write_file(*path, json); !written) return command_failure(written.error());
  // Repeats the test of `destination`, so the log can tell which kind of place was used without
  // writing the user's path into it.
  const bool chosen = request.dest_path && !trim_white_space(*request.dest_path).empty();
  spdlog::info("[INVITE] Exportada invitación ({} grupo{}) a {} ({} excluidos)", answer.exported_count,
               plural(answer.exported_count), chosen ? "la ruta elegida" : "Descargas", answer.skipped.size());
  answer.path = path->string();
  return json_answer(answer);
}

}  // namespace

// Arguments are read before any work is queued, so a malformed one is answered at once without the
// blocking pool. A flag that is left out reads as false.
CommandFuture export_invitation(CommandEnv env, CommandArgs args) {
  auto group_ids = args.text_list("groupIds");
  if (!group_ids) return ready_answer(command_failure(group_ids.error()));
  auto dest_path = args.optional_text("destPath");
  if (!dest_path) return ready_answer(command_failure(dest_path.error()));
  auto to_clipboard = args.optional_boolean("copyToClipboard");
  if (!to_clipboard) return ready_answer(command_failure(to_clipboard.error()));
  auto download = args.optional_boolean("download");
  if (!download) return ready_answer(command_failure(download.error()));
  ExportRequest request{std::move(*group_ids), std::move(*dest_path), to_clipboard->value_or(false),
                        download->value_or(false)};
  return run_blocking([env = std::move(env), request = std::move(request)] { return run_export(env, request); });
}

}  // namespace corvetail::app
