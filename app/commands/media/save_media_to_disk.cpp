/*
 * Answers a save request for one object by decrypting a sealed file into a copy, moving a plain
 * file, or queueing a download. The command checks its arguments, then a blocking call opens the
 * account, locates the file and chooses the way from the stored key. Both ways of placing a file
 * go through place_under_free_name with a step that refuses to replace an existing file, so
 * testing a name and taking it are one action. The sealed original stays where it is, whereas a
 * moved plain file also gets a new path in the media index.
 */
#include "app/commands/media/save_media_to_disk.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "app/commands/groups/downloads_folder.hpp"
#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/free_file_name.hpp"
#include "app/commands/media/stored_object_files.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/media_send/log_safe_extension.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/open_account.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/media_messages.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using swarm_task::truncate_utf8;

// 1 MiB, the most file content decrypt_into holds in its buffer at a time.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// A path may hold bytes that are not valid UTF-8; the lossy conversion still gives text that fits
// a JSON answer.
std::string shown(const fs::path& path) { return utf8_lossy(as_bytes(path.native())); }

std::string error_text(std::error_code error) { return error.message(); }

/// A file descriptor closed when it goes out of scope.
struct Fd {
  // A negative value means no descriptor and the destructor skips it, so a failed open needs no
  // clean-up.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

/// Downloads, else Documents, else the data folder: the first that exists or can be made.
fs::path copy_folder(const fs::path& data_folder) {
  for (const auto& folder : {downloads_folder(), documents_folder()}) {
    std::error_code error;
    // create_directories returns true only when it made a folder, so an existing one has to be
    // recognised first.
    if (folder && (fs::is_directory(*folder, error) || fs::create_directories(*folder, error))) return *folder;
  }
  return data_folder;
}

/// Reads exactly `size` bytes at `offset`; an error text when the file is shorter or unreadable.
std::optional<std::string> read_exact(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    // pread may return fewer bytes than asked, so pointer, count and offset move on by what came.
    // It ignores the descriptor's own position, which decrypt_into leaves at the end of the file.
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0) return error_text({errno, std::generic_category()});
    if (got == 0) return std::string("el archivo terminó antes de lo esperado");
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

std::optional<std::string> write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  // write may take only part of the buffer, so the loop goes on from the first unwritten byte. It
  // uses the descriptor's own position, which is why successive calls append piece after piece.
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0) return error_text({errno, std::generic_category()});
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return std::nullopt;
}

/// The sealed file decrypted into `temporary`, piece by piece; the failure sentence otherwise.
std::optional<std::string> decrypt_into(const fs::path& sealed, const std::string& key_hex, const fs::path& temporary) {
  Fd in{::open(sealed.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return "Error leyendo: " + error_text({errno, std::generic_category()});
  const off_t length = ::lseek(in.fd, 0, SEEK_END);
  if (length < 0) return "Error leyendo: " + error_text({errno, std::generic_category()});
  // The tag is the last kMediaTagSize bytes of the file, so a shorter file cannot hold one. The
  // test also keeps the unsigned subtraction for body from wrapping round.
  if (static_cast<std::uint64_t>(length) < core::kMediaTagSize) {
    return "Error descifrando: " + std::string(core::to_string(core::MediaOpenError::CiphertextTooShort));
  }
  auto opener = core::ConvergentOpener::begin(key_hex);
  if (!opener) return "Error descifrando: " + std::string(core::to_string(opener.error()));
  // Opened only after the length and the key have passed, so those failures create no file. O_EXCL
  // makes an existing path an error instead of writing into it.
  Fd out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  if (out.fd < 0) return "Error escribiendo: " + error_text({errno, std::generic_category()});
  const std::uint64_t body = static_cast<std::uint64_t>(length) - core::kMediaTagSize;
  Bytes piece(kPiece);
  // The last piece shrinks to what is left: a body of 2500000 bytes is read as 1048576, 1048576
  // and 402848. Each step adds the size just used, so the loop ends exactly at body. An empty body
  // skips the loop and only the tag is checked.
  for (std::uint64_t at = 0; at < body; at += piece.size()) {
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, body - at)));
    if (auto failed = read_exact(in.fd, piece.data(), piece.size(), at)) return "Error leyendo: " + *failed;
    // Decrypts in place, and the same buffer is then written out. This plaintext is unverified
    // until finish accepts the tag, so the temporary must not get its final name before this
    // function returns without an error.
    opener->update(piece);
    if (auto failed = write_all(out.fd, piece.data(), piece.size())) return "Error escribiendo: " + *failed;
  }
  std::array<std::uint8_t, core::kMediaTagSize> tag{};
  if (auto failed = read_exact(in.fd, tag.data(), tag.size(), body)) return "Error leyendo: " + *failed;
  if (auto opened = opener->finish(tag); !opened) return "Error descifrando: " + std::string(core::to_string(opened.error()));
  // Flushes the contents before save_sealed renames the file, so the final name is not given to
  // data that has yet to reach the disk.
  if (::fsync(out.fd) != 0) return "Error escribiendo: " + error_text({errno, std::generic_category()});
  return std::nullopt;
}

CommandAnswer save_sealed(const fs::path& sealed, const std::string& key_hex, const std::string& cid,
                          const std::string& filename, const fs::path& data_folder) {
  const fs::path folder = copy_folder(data_folder);
  // A name that clean_file_name cannot turn into a usable one gives way to the shortened cid with
  // ".bin".
  const std::string name = core::clean_file_name(filename).value_or(std::string(truncate_utf8(cid, 12)) + ".bin");
  // Made in the destination folder so that the later rename stays within one folder; the fresh
  // uuid keeps simultaneous saves apart.
  const fs::path temporary = folder / (".corvetail-guardando-" + core::uuid_v4());
  if (auto failed = decrypt_into(sealed, key_hex, temporary)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return command_failure(*failed);
  }
  // If no name can be taken, the temporary is removed and the placing error is reported, not one
  // from the removal.
  auto placed = place_under_free_name(folder, name, cid, [&](const fs::path& path) { return rename_no_replace(temporary, path); });
  if (!placed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return command_failure("Error escribiendo: " + error_text(placed.error()));
  }
  spdlog::info("[SAVE] Media {} descifrada en Descargas (.{})", truncate_utf8(cid, 16),
               log_safe_extension(placed->filename().string()));
  return json_answer(shown(*placed));
}

/// Moves (or, across file systems, copies without replacing) the file to `to`.
std::error_code move_file(const fs::path& from, const fs::path& to) {
  const std::error_code renamed = rename_no_replace(from, to);
  // Only a cross-device error leads to the copy; success and a name already taken both go straight
  // back to the caller.
  if (renamed != std::errc::cross_device_link) return renamed;
  std::error_code error;
  // With copy_options::none an existing target is an error, so this route replaces nothing either.
  fs::copy_file(from, to, fs::copy_options::none, error);
  if (error) return error;
  // An error here is dropped: the copy is complete, so the move counts as done even if the source
  // remains.
  fs::remove(from, error);
  return {};
}

// Moves the file only when its origin names a group and it is not in that group's folder yet.
// Without the folder test, a repeated save could find the file's own name taken and move it to a
// collision name. The index path is relative to the media root: folder name, slash, file name.
CommandAnswer move_plain(core::SqliteStore& store, const core::MediaLookup& places, const fs::path& current,
                         const std::string& filename) {
  const std::string& cid = places.cid;
  auto origin = core::get_media_origin(store, cid);
  if (!origin || origin->group_id.empty()) {
    spdlog::info("[SAVE] Media {} ya estaba en su sitio", truncate_utf8(cid, 16));
    return json_answer(shown(current));
  }
  auto group = core::get_group(store, origin->group_id);
  const std::string folder_name = core::group_folder_name(origin->group_id, group && *group ? (*group)->name : "");
  const fs::path folder = places.media_root / folder_name;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // The file name recorded with the object's origin wins over the one passed in; the cid is the
  // last resort.
  const std::string name =
      core::clean_file_name(origin->media_filename.empty() ? filename : origin->media_filename).value_or(cid);
  // Already in its group's folder: it stays, and the index keeps pointing at it.
  if (fs::equivalent(current.parent_path(), folder, ignored)) return json_answer(shown(current));
  // The name taken may differ from the one asked for, so the index entry and the answer are built
  // from placed.
  auto placed = place_under_free_name(folder, name, cid, [&](const fs::path& path) { return move_file(current, path); });
  if (!placed) return command_failure("Error: " + error_text(placed.error()));
  // The type of the object travels with it, as its side file beside it.
  const fs::path side = current.parent_path() / (cid + ".mime");
  // The side file is named after the cid, so it needs no search for a free name. Failing to move
  // it does not fail the save.
  if (fs::exists(side, ignored)) (void)move_file(side, folder / (cid + ".mime"));
  (void)core::put_media_path(store, cid, folder_name + "/" + placed->filename().string());
  spdlog::info("[SAVE] Media {} movida a la carpeta de su grupo", truncate_utf8(cid, 16));
  return json_answer(shown(*placed));
}

CommandAnswer queue_download(const AppState& state, const std::string& cid, const p2p::PeerId& own) {
  // The request is marked as the user's own before the lane receives it; keep this order, since
  // the lane refuses objects left for the user.
  downloads::asked_by_user(*state.downloads, cid);
  state.media_commands->lanes()->background(LaneRequest{own, cid});
  spdlog::info("[SAVE] Media {} not complete, queued background download", truncate_utf8(cid, 16));
  return to_json(std::string_view("downloading"));
}

CommandAnswer save(const AppState& state, const std::string& cid, const std::string& filename) {
  auto open = open_account(state);
  if (!open) return command_failure(open.error());
  // store and data_folder refer into open, which has to stay alive until the function returns.
  auto& store = *open->store;
  const auto& data_folder = open->identity->account_folder;
  const auto places = object_places(store, data_folder, account_media_root(store, data_folder), cid);
  const auto file =
      core::locate_media_file(core::MediaLookup{data_folder, places.media_root, cid, places.relative_path});
  if (!file) return queue_download(state, cid, open->identity->peer_id);
  auto key = core::get_media_key(store, cid);
  // A key with a scheme other than 0 means the file is sealed and must be decrypted; otherwise it
  // is moved as it is.
  if (key && *key && (*key)->scheme != 0) return save_sealed(*file, (*key)->key_hex, cid, filename, data_folder);
  return move_plain(store, places, *file, filename);
}

}  // namespace

std::span<const CommandEntry> save_media_commands() {
  static constexpr CommandEntry kTable[] = {
      {"save_media_to_disk", save_media_to_disk},
  };
  return kTable;
}

CommandFuture save_media_to_disk(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  if (!downloads::is_scheduler_cid(*cid)) return ready_answer(command_failure(kInvalidMediaId));
  auto filename = args.text("filename");
  if (!filename) return ready_answer(command_failure(filename.error()));
  // The lambda owns its copies of state, cid and filename, so it does not depend on this
  // function's locals.
  return run_blocking([state = env.state, cid = std::move(*cid), filename = std::move(*filename)]() -> CommandAnswer {
    return save(state, cid, filename);
  });
}

}  // namespace corvetail::app
