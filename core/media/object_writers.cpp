/*
 * Saves media objects on disk in two ways: straight to a file named by the content id, or into a
 * group folder through a temporary file that is renamed to its final name. The id comes from
 * hashing the bytes, up front in `HashedObject` or piece by piece in `ObjectFileWriter`. Both
 * group-folder routes settle the name with `stored_name` and finish in `move_into_place`.
 * `ObjectFileWriter` must be opened, written and then stored, and its `temporary_` path records
 * who has to delete the unfinished file.
 */
#include "core/media/object_writers.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "core/media/object_names.hpp"
#include "core/util/media_names.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace fs = std::filesystem;
namespace {

bool object_present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Replaces whatever the path held. The stream's state is carried through open, write and close, so
// a failure at any of the three ends in the one check below.
FileResult<void> write_file(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a full disk may show up only here; testing the stream
  // before the close would miss it.
  if (out) out.close();
  if (!out) {
    // A stream can fail with errno still 0, and code 0 would read as success in the error
    // returned, so EIO stands in for it.
    const int code = errno != 0 ? errno : EIO;
    return file_error(std::error_code(code, std::generic_category()),
                      "no se pudo escribir " + path.string() + ": " + std::generic_category().message(code));
  }
  return {};
}

FileResult<void> write_text(const fs::path& path, std::string_view text) { return write_file(path, as_bytes(text)); }

// The content id of a file's bytes, read in pieces: the file may be a video of gigabytes.
std::optional<std::string> file_cid(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  std::vector<char> buffer(std::size_t{1} << 20);
  // The last piece is usually shorter than the buffer: `read` then reports failure although bytes
  // arrived, and `gcount` lets them into the hash. The next read yields 0 bytes and ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
  }
  // End of file also puts the stream in a failed state, so only `bad` tells a real read error from
  // a normal end. Without this check the hash of a truncated read would pass for the file's id.
  if (in.bad()) return std::nullopt;
  return hex_encode(hash.finish());
}

/// The name an object takes when `file_name` already holds other bytes.
std::string disambiguated_name(std::string_view file_name, std::string_view cid) {
  // Only the last dot counts, and a leading one does not start an extension. With an id beginning
  // "ab12cd34", "a.tar.gz" becomes "a.tar_ab12cd34.gz" and ".profile" becomes ".profile_ab12cd34".
  // A trailing dot is lost: "notes." becomes "notes_ab12cd34".
  const auto dot = file_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  std::string_view stem = has_extension ? file_name.substr(0, dot) : file_name;
  const std::string_view extension = has_extension ? file_name.substr(dot + 1) : std::string_view();
  if (stem.empty()) stem = cid;
  std::string name = std::string(stem) + "_" + std::string(cid.substr(0, 8));
  if (!extension.empty()) name += "." + std::string(extension);
  return name;
}

/// A single plain component: the names peers send must not lead out of their folder.
bool is_single_component(std::string_view name) {
  // The backslash is refused along with the slash, although it is an ordinary character in POSIX
  // file names.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

HashedObject::HashedObject(ByteView bytes) : bytes_(bytes), cid_(sha256_hex(bytes)) {}

FileResult<void> ensure_dir(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return file_error(error, "no se pudo crear el directorio " + folder.string() + ": " + error.message() +
                                 " (volumen no disponible o ruta inválida)");
  }
  return {};
}

FileResult<std::string> write_object_with_mime(const fs::path& root, std::string_view subfolder,
                                               const HashedObject& object, std::string_view mime) {
  const std::string& cid = object.cid();
  const fs::path folder = subfolder.empty() ? root : root / std::string(subfolder);
  if (auto made = ensure_dir(folder); !made) return tl::unexpected(made.error());
  const fs::path file = folder / cid;
  // A file already at this id ends the call before anything is written, the side file included, so
  // `mime` has no effect then.
  if (object_present(file)) return cid;
  if (auto wrote = write_file(file, object.bytes()); !wrote) return tl::unexpected(wrote.error());
  if (auto wrote = write_text(folder / (cid + ".mime"), mime); !wrote) return tl::unexpected(wrote.error());
  return cid;
}

FileResult<std::string> write_media_file(const fs::path& data_folder, const HashedObject& object, std::string_view mime) {
  // The empty subfolder makes the writer use the media folder itself instead of a folder below it.
  return write_object_with_mime(data_folder / "media", "", object, mime);
}

FileResult<std::string> write_shared_media_file(const fs::path& data_folder, ByteView bytes, std::string_view mime) {
  return write_object_with_mime(data_folder / "media", "_shared", HashedObject(bytes), mime);
}

FileResult<std::string> store_fragment_object(const fs::path& media_root, ByteView bytes, std::string_view mime) {
  return write_object_with_mime(media_root, "_fragments", HashedObject(bytes), mime);
}

FileResult<StoredObject> store_media_object(const fs::path& media_root, std::string_view subfolder, ByteView bytes,
                                            std::string_view mime, std::string_view file_name) {
  return store_media_object(media_root, subfolder, HashedObject(bytes), mime, file_name);
}

namespace {

// An empty file name passes, because it asks for the content id as the name; an empty subfolder is
// refused.
FileResult<void> check_names(std::string_view subfolder, std::string_view file_name) {
  if (!is_single_component(subfolder) || (!file_name.empty() && !is_single_component(file_name))) {
    return file_error(std::make_error_code(std::errc::invalid_argument), "nombre de archivo no válido");
  }
  return {};
}

// "_" is only a subfolder that passes the check, so the file name alone decides the result.
FileResult<void> check_file_name(std::string_view file_name) { return check_names("_", file_name); }

// The name the object `cid` takes in `folder`, and whether a file of that name holds it already.
struct StoredName {
  std::string name;
  bool present = false;
};

// Picks between three names: the id when none was asked for, the asked name when it is free or
// holds the same bytes, and otherwise the disambiguated one. The asked name's file is hashed to
// compare its content; the other two count as present by their existence alone.
StoredName stored_name(const fs::path& folder, const std::string& cid, std::string_view file_name) {
  std::string stored = file_name.empty() ? cid : std::string(file_name);
  if (!file_name.empty() && object_present(folder / stored)) {
    // A file that cannot be read gives no id, which compares unequal to `cid`, so it is treated as
    // holding other bytes and left alone.
    if (file_cid(folder / stored) == cid) return {stored, true};
    stored = disambiguated_name(file_name, cid);
  }
  return {stored, object_present(folder / stored)};
}

// Renames the complete temporary file to its name (it is removed when that fails), then writes
// the side file beside the object, where the content-type lookup looks for it first.
FileResult<StoredObject> move_into_place(const fs::path& temporary, const fs::path& folder, const std::string& cid,
                                         const std::string& stored, std::string_view mime) {
  const fs::path target = folder / stored;
  std::error_code renamed;
  // The temporary file lies in the target's own folder, so the rename stays within one directory
  // and readers never see a half-written object under the final name.
  fs::rename(temporary, target, renamed);
  if (renamed) {
    // The removal gets its own error code, so that the rename's reason is the one reported.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return file_error(renamed, "no se pudo guardar " + target.string() + ": " + renamed.message());
  }
  if (auto side = write_text(folder / (cid + ".mime"), mime); !side) return tl::unexpected(side.error());
  return StoredObject{cid, stored};
}

fs::path temporary_path(const fs::path& folder, std::string_view name) {
  // The process id keeps two processes apart and the atomic counter two calls within one process,
  // even for the same object. The first call for "a.jpg" in process 4120 gives
  // ".a.jpg.tmp-4120-0".
  static std::atomic<std::uint64_t> counter{0};
  return folder / ("." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

}  // namespace

FileResult<StoredObject> store_media_object(const fs::path& media_root, std::string_view subfolder,
                                            const HashedObject& object, std::string_view mime,
                                            std::string_view file_name) {
  // Must come before the folder is made, or a refused subfolder would already have created
  // directories elsewhere.
  if (auto names = check_names(subfolder, file_name); !names) return tl::unexpected(names.error());
  const std::string& cid = object.cid();
  const fs::path folder = media_root / std::string(subfolder);
  if (auto made = ensure_dir(folder); !made) return tl::unexpected(made.error());
  const StoredName name = stored_name(folder, cid, file_name);
  // Returns before a temporary file exists, so a repeated save costs at most a hash of the file in
  // place and leaves its side file untouched.
  if (name.present) return StoredObject{cid, name.name};
  const fs::path temporary = temporary_path(folder, name.name);
  if (auto wrote = write_file(temporary, object.bytes()); !wrote) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return tl::unexpected(wrote.error());
  }
  return move_into_place(temporary, folder, cid, name.name, mime);
}

FileResult<ObjectFileWriter> ObjectFileWriter::open(const fs::path& media_root, std::string_view subfolder) {
  if (auto names = check_names(subfolder, {}); !names) return tl::unexpected(names.error());
  const fs::path folder = media_root / std::string(subfolder);
  if (auto made = ensure_dir(folder); !made) return tl::unexpected(made.error());
  // From here the writer owns the temporary path, so a failed open below is cleaned up by its
  // destructor. The returned value is built by the move constructor, which empties the local's
  // path and so keeps the local's destructor from deleting the file.
  ObjectFileWriter writer(folder, temporary_path(folder, "object"));
  writer.out_.open(writer.temporary_, std::ios::binary | std::ios::trunc);
  if (!writer.out_) return tl::unexpected(writer.failure());
  return writer;
}

// The path is exchanged for an empty one because a moved-from path has no guaranteed value, and
// the destructor of `other` would delete the file if any path were left. After the move `other`
// has no hash either and must not be written to or stored.
ObjectFileWriter::ObjectFileWriter(ObjectFileWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      temporary_(std::exchange(other.temporary_, {})),
      out_(std::move(other.out_)),
      hash_(std::move(other.hash_)) {}

ObjectFileWriter::ObjectFileWriter(fs::path folder, fs::path temporary)
    : folder_(std::move(folder)), temporary_(std::move(temporary)), hash_(std::make_unique<Sha256>()) {}

ObjectFileWriter::~ObjectFileWriter() {
  // An empty path means the file was stored or belongs to another writer.
  if (temporary_.empty()) return;
  out_.close();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

FileResult<void> ObjectFileWriter::write(ByteView bytes) {
  // The hash takes the bytes before the stream does, so after a failed write the two may differ.
  // The stream stays failed, which makes `store` stop before it uses the hash.
  hash_->update(bytes);
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out_) return tl::unexpected(failure());
  return {};
}

FileError ObjectFileWriter::failure() const {
  const int code = errno != 0 ? errno : EIO;
  return FileError{std::error_code(code, std::generic_category()),
                   "no se pudo escribir " + temporary_.string() + ": " + std::generic_category().message(code)};
}

// Callable only on an rvalue, since it closes the stream and finishes the hash: one writer stores
// one object. A failure before the path is given up leaves the file to the destructor.
FileResult<StoredObject> ObjectFileWriter::store(std::string_view mime, std::string_view file_name) && {
  if (auto names = check_file_name(file_name); !names) return tl::unexpected(names.error());
  // The close must precede `stored_name` and the rename, so that the buffered bytes are in the
  // file and a failed flush stops the save.
  out_.close();
  if (!out_) return tl::unexpected(failure());
  const std::string cid = hex_encode(hash_->finish());
  const StoredName name = stored_name(folder_, cid, file_name);
  // Emptying the member ends the destructor's duty; from here each path removes the file itself or
  // passes it to `move_into_place`.
  const fs::path temporary = std::exchange(temporary_, {});
  if (name.present) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return StoredObject{cid, name.name};
  }
  return move_into_place(temporary, folder_, cid, name.name, mime);
}

}  // namespace corvetail::core
