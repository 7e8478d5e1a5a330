#include "core/media/object_writers.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/media/object_names.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace fs = std::filesystem;
namespace {

bool object_present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

FileResult<void> write_file(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) {
    const int code = errno != 0 ? errno : EIO;
    return file_error(std::error_code(code, std::generic_category()),
                      "no se pudo escribir " + path.string() + ": " + std::generic_category().message(code));
  }
  return {};
}

FileResult<void> write_text(const fs::path& path, std::string_view text) { return write_file(path, as_bytes(text)); }

std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

/// The name an object takes when `file_name` already holds other bytes.
std::string disambiguated_name(std::string_view file_name, std::string_view cid) {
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
  if (object_present(file)) return cid;
  if (auto wrote = write_file(file, object.bytes()); !wrote) return tl::unexpected(wrote.error());
  if (auto wrote = write_text(folder / (cid + ".mime"), mime); !wrote) return tl::unexpected(wrote.error());
  return cid;
}

FileResult<std::string> write_media_file(const fs::path& data_folder, const HashedObject& object, std::string_view mime) {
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

FileResult<StoredObject> store_media_object(const fs::path& media_root, std::string_view subfolder,
                                            const HashedObject& object, std::string_view mime,
                                            std::string_view file_name) {
  if (!is_single_component(subfolder) || (!file_name.empty() && !is_single_component(file_name))) {
    return file_error(std::make_error_code(std::errc::invalid_argument), "nombre de archivo no válido");
  }
  const std::string& cid = object.cid();
  const fs::path folder = media_root / std::string(subfolder);
  if (auto made = ensure_dir(folder); !made) return tl::unexpected(made.error());
  std::string stored = file_name.empty() ? cid : std::string(file_name);
  if (!file_name.empty() && object_present(folder / stored)) {
    auto held = read_file(folder / stored);
    if (held && sha256_hex(*held) == cid) return StoredObject{cid, stored};
    stored = disambiguated_name(file_name, cid);
  }
  const fs::path target = folder / stored;
  if (object_present(target)) return StoredObject{cid, stored};
  const fs::path temporary = folder / ("." + stored + ".tmp-" + std::to_string(::getpid()));
  auto wrote = write_file(temporary, object.bytes());
  std::error_code renamed;
  if (wrote) fs::rename(temporary, target, renamed);
  if (!wrote || renamed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (!wrote) return tl::unexpected(wrote.error());
    return file_error(renamed, "no se pudo guardar " + target.string() + ": " + renamed.message());
  }
  // Beside the object, where the content-type lookup looks for it first.
  if (auto side = write_text(folder / (cid + ".mime"), mime); !side) return tl::unexpected(side.error());
  return StoredObject{cid, stored};
}

}  // namespace corvetail::core
