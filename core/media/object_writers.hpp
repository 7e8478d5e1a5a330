#pragma once
// Writing media objects to disk. An object is named by its content id, or, for an object saved
// in a group folder, by a file name; either way it is never overwritten: a writer that finds the
// object's file in place ends with success, since the same name holds the same bytes. Each
// object has a MIME side file (id + ".mime") beside it, except a named object, whose side file
// goes to root/"_fragments". Blocking file-system calls, for the blocking-work pool.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/crypto/sha256.hpp"
#include "core/media/file_result.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Bytes with their content id, hashed once when made: a caller that checked the id against
/// the one it asked for hands the same digest on to the writer instead of hashing again. Only
/// hashing makes one, so no writer names a file after an id taken on a caller's word. It views
/// the bytes, which must outlive it.
class HashedObject {
 public:
  explicit HashedObject(ByteView bytes);
  ByteView bytes() const { return bytes_; }
  const std::string& cid() const { return cid_; }

 private:
  ByteView bytes_;
  std::string cid_;
};

/// Creates the folder and its parents. The failure keeps its kind; its text names the folder:
/// "no se pudo crear el directorio {}: {} (volumen no disponible o ruta inválida)".
FileResult<void> ensure_dir(const std::filesystem::path& folder);

/// Writes data/"media"/cid and its side file; the content id.
FileResult<std::string> write_media_file(const std::filesystem::path& data_folder, const HashedObject& object,
                                         std::string_view mime);

/// Writes data/"media"/"_shared"/cid and its side file; the content id.
FileResult<std::string> write_shared_media_file(const std::filesystem::path& data_folder, ByteView bytes,
                                                std::string_view mime);

/// Writes root/subfolder/cid and its side file; the content id.
FileResult<std::string> write_object_with_mime(const std::filesystem::path& root, std::string_view subfolder,
                                               const HashedObject& object, std::string_view mime);

/// `write_object_with_mime` into root/"_fragments".
FileResult<std::string> store_fragment_object(const std::filesystem::path& media_root, ByteView bytes,
                                              std::string_view mime);

struct StoredObject {
  std::string cid;
  std::string file_name;
  bool operator==(const StoredObject&) const = default;
};

/// Saves sealed bytes in the group folder media_root/subfolder under `file_name` (the content id
/// when empty). A name already holding other bytes becomes stem + "_" + the first 8 characters
/// of the id (+ "." + extension); one holding the same bytes is kept as it is. The bytes go to
/// a temporary file renamed into place, then the side file to media_root/"_fragments". A
/// subfolder or file name that is not one plain component is refused ("nombre de archivo no
/// válido").
FileResult<StoredObject> store_media_object(const std::filesystem::path& media_root, std::string_view subfolder,
                                            const HashedObject& object, std::string_view mime,
                                            std::string_view file_name);

/// A sealed object written into a group folder piece by piece, before its content id is known:
/// the bytes go to a temporary file in the folder, hashed as they go, and `store` then saves
/// it under its name as `store_media_object` would (the same names, the same side file). An
/// object dropped before `store` leaves nothing behind.
class ObjectFileWriter {
 public:
  /// A temporary file in media_root/subfolder, made with its parents; the subfolder must be
  /// one plain component ("nombre de archivo no válido").
  static FileResult<ObjectFileWriter> open(const std::filesystem::path& media_root, std::string_view subfolder);
  ObjectFileWriter(ObjectFileWriter&& other) noexcept;
  ObjectFileWriter& operator=(ObjectFileWriter&&) = delete;
  ~ObjectFileWriter();

  /// Appends the bytes; the failure names the file and the system's reason.
  FileResult<void> write(ByteView bytes);
  /// Closes the file and saves it under `file_name` (the content id when empty); where the name
  /// already holds the same bytes the written copy is dropped.
  FileResult<StoredObject> store(std::string_view mime, std::string_view file_name) &&;

 private:
  ObjectFileWriter(std::filesystem::path folder, std::filesystem::path temporary);
  FileError failure() const;

  std::filesystem::path folder_;
  std::filesystem::path temporary_;  ///< empty once stored or moved from
  std::ofstream out_;
  std::unique_ptr<Sha256> hash_;
};

/// `store_media_object` for bytes not hashed yet.
FileResult<StoredObject> store_media_object(const std::filesystem::path& media_root, std::string_view subfolder,
                                            ByteView bytes, std::string_view mime, std::string_view file_name);

}  // namespace corvetail::core
