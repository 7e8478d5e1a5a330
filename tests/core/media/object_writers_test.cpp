// Writing objects and their side files, and the one-time renaming of older group folders.
#include "core/media/object_writers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/media/group_folder_migration.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with some expected text also
// fails when the file is missing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `data` and `root` are just paths here; the code under test has to create the folders. `temp`
// must stay declared first, because members are initialised in that order and the other two are
// built from it.
class ObjectWritersTest : public testing::StoreTest {
 protected:
  corvetail::testing::TempFolder temp;
  fs::path data = temp / "data";
  fs::path root = temp / "root";
};

TEST_F(ObjectWritersTest, CidWritersNeverOverwrite) {
  const std::string cid = sha256_hex(bytes("uno"));
  EXPECT_EQ(write_media_file(data, HashedObject(bytes("uno")), "image/png").value(), cid);
  EXPECT_EQ(read(data / "media" / cid), "uno");
  EXPECT_EQ(read(data / "media" / (cid + ".mime")), "image/png");
  // Altering the stored bytes makes a second write visible: had it replaced the file, "uno" would
  // be back. The different MIME type in the next call does the same for the side file.
  std::ofstream(data / "media" / cid, std::ios::trunc) << "kept";
  EXPECT_EQ(write_media_file(data, HashedObject(bytes("uno")), "video/mp4").value(), cid);
  EXPECT_EQ(read(data / "media" / cid), "kept");
  EXPECT_EQ(read(data / "media" / (cid + ".mime")), "image/png");

  // The same kind of write goes to three places: media under data, _shared inside it, and
  // _fragments under the root. The id returned is the hash of the bytes in each case.
  EXPECT_EQ(write_shared_media_file(data, bytes("dos"), "a/b").value(), sha256_hex(bytes("dos")));
  EXPECT_TRUE(fs::exists(data / "media" / "_shared" / sha256_hex(bytes("dos"))));
  EXPECT_EQ(store_fragment_object(root, bytes("tres"), "c/d").value(), sha256_hex(bytes("tres")));
  EXPECT_EQ(read(root / "_fragments" / (sha256_hex(bytes("tres")) + ".mime")), "c/d");
}

TEST_F(ObjectWritersTest, FolderCreationFailureNamesTheFolder) {
  // A regular file where a parent folder is needed makes the creation fail whatever the user's
  // permissions are.
  std::ofstream(temp / "file") << "x";
  auto made = ensure_dir(temp / "file" / "sub");
  ASSERT_FALSE(made);
  // The two ends of the message are fixed, and the text between them is left open.
  EXPECT_TRUE(made.error().message.starts_with("no se pudo crear el directorio " + (temp / "file" / "sub").string()));
  EXPECT_TRUE(made.error().message.ends_with("(volumen no disponible o ruta inválida)"));
  EXPECT_EQ(made.error().code, std::errc::not_a_directory);
  // The same obstacle must come back through the writer as a failed result.
  EXPECT_FALSE(write_object_with_mime(temp / "file", "x", HashedObject(bytes("a")), "m"));
}

// The bytes at once, or written in two pieces before their id is known: the same names.
using NamedWriter = std::function<FileResult<StoredObject>(const fs::path& root, ByteView bytes, std::string_view mime,
                                                           std::string_view name)>;

FileResult<StoredObject> at_once(const fs::path& root, ByteView bytes, std::string_view mime, std::string_view name) {
  return store_media_object(root, "g", bytes, mime, name);
}

FileResult<StoredObject> in_pieces(const fs::path& root, ByteView bytes, std::string_view mime, std::string_view name) {
  // The folder is chosen now and the name at the end, because the id is known once the last piece
  // has been written.
  auto writer = ObjectFileWriter::open(root, "g");
  if (!writer) return tl::unexpected(writer.error());
  // For one byte the halves are 0 and 1 long, so an empty piece must be accepted too.
  for (ByteView piece : {bytes.first(bytes.size() / 2), bytes.subspan(bytes.size() / 2)}) {
    if (auto wrote = writer->write(piece); !wrote) return tl::unexpected(wrote.error());
  }
  // Storing takes the writer over, so it must not be used after this call.
  return std::move(*writer).store(mime, name);
}

TEST_F(ObjectWritersTest, NamedObjects) {
  for (const auto& [how, store_object] : {std::pair<const char*, NamedWriter>{"at once", at_once},
                                         std::pair<const char*, NamedWriter>{"in pieces", in_pieces}}) {
    SCOPED_TRACE(how);
    // Each way of writing gets its own root; in a shared one the second would meet the first's
    // files and get other names.
    const fs::path root = temp / how;
    const std::string cid = sha256_hex(bytes("foto"));
    // With no name given, the object is stored under its id.
    EXPECT_EQ(store_object(root, bytes("foto"), "image/jpeg", "").value(), (StoredObject{cid, cid}));
    EXPECT_EQ(store_object(root, bytes("foto"), "image/jpeg", "playa.jpg").value(), (StoredObject{cid, "playa.jpg"}));
    EXPECT_EQ(read(root / "g" / (cid + ".mime")), "image/jpeg");
    // The data folder is left empty in this lookup, so the type has to come from the side file
    // under `root`.
    EXPECT_EQ(read_media_mime({fs::path(), root, cid, "g/playa.jpg"}), "image/jpeg") << "found where it is looked for";
    EXPECT_EQ(store_object(root, bytes("foto"), "image/jpeg", "playa.jpg").value(), (StoredObject{cid, "playa.jpg"}))
        << "the same bytes under the same name: nothing written";

    const std::string other = sha256_hex(bytes("otra"));
    struct Case {
      const char* name;
      std::string stored;
    };
    // When other bytes hold the name, the first 8 characters of the id go in before the extension.
    // A leading dot does not start an extension, so .oculto gets the suffix at its end, and the
    // closing dot of "punto." is dropped.
    const Case cases[] = {{"playa.jpg", "playa_" + other.substr(0, 8) + ".jpg"},
                          {"sin", "sin_" + other.substr(0, 8)},
                          {".oculto", ".oculto_" + other.substr(0, 8)},
                          {"punto.", "punto_" + other.substr(0, 8)}};
    for (const Case& c : cases) {
      // Takes the name with different content, also over the playa.jpg stored above, so each case
      // meets a clash.
      std::ofstream(root / "g" / c.name) << "previous";
      EXPECT_EQ(store_object(root, bytes("otra"), "image/png", c.name).value(), (StoredObject{other, c.stored}))
          << c.name;
      EXPECT_EQ(read(root / "g" / c.stored), "otra") << c.name;
    }
    for (const auto& entry : fs::directory_iterator(root / "g")) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary file left";
    }
  }
}

TEST_F(ObjectWritersTest, AnObjectWrittenInPiecesAndDroppedLeavesNothing) {
  {
    // The block ends the writer's life without a call to store, so its destructor has to delete
    // the unfinished file. The folder itself stays, empty.
    auto writer = ObjectFileWriter::open(root, "g");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(bytes("a medias")));
  }
  EXPECT_TRUE(fs::is_empty(root / "g"));
  // A group folder that climbs is refused on opening, before any bytes are taken.
  auto refused = ObjectFileWriter::open(root, "../g");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "nombre de archivo no válido");
}

TEST_F(ObjectWritersTest, NamesThatLeaveTheFolderAreRefused) {
  for (const NamedWriter& store_object : {NamedWriter(at_once), NamedWriter(in_pieces)}) {
    // These names are refused, not shortened to their last part as clean_file_name does. The
    // backslash counts as a separator even on systems where it is an ordinary character.
    for (const char* name : {"../x.jpg", "a/b.jpg", "..", "a\\b"}) {
      auto stored = store_object(root, bytes("x"), "m", name);
      ASSERT_FALSE(stored) << name;
      EXPECT_EQ(stored.error().message, "nombre de archivo no válido");
    }
  }
  EXPECT_FALSE(store_media_object(root, "../g", bytes("x"), "m", "a"));
  EXPECT_FALSE(fs::exists(temp / "x.jpg"));
}

TEST_F(ObjectWritersTest, OldGroupFoldersAreRenamedOnce) {
  Group group;
  group.id = "a1b2c3d4e5f6";
  group.name = "Fotos de Ana";
  ASSERT_TRUE(upsert_group(store(), group));
  // The old folder carries the first 8 characters of the group's id, which is how it is matched to
  // the group; the new name ends with the whole id.
  const std::string old_name = "a1b2c3d4_viejo";
  fs::create_directories(root / old_name);
  std::ofstream(root / old_name / "f.jpg") << "x";
  fs::create_directories(root / "ffffffff_nadie");
  // The path recorded for an object includes the folder, so the renaming must update it too, or
  // the file could no longer be found through it.
  ASSERT_TRUE(put_media_path(store(), "c", old_name + "/f.jpg"));

  migrate_group_folders(root, store());
  const std::string new_name = "Fotos_de_Ana_a1b2c3d4e5f6";
  EXPECT_TRUE(fs::exists(root / new_name / "f.jpg"));
  EXPECT_FALSE(fs::exists(root / old_name));
  EXPECT_TRUE(fs::exists(root / "ffffffff_nadie")) << "no group: left alone";
  EXPECT_EQ(get_media_path(store(), "c").value(), new_name + "/f.jpg");

  // A second run must leave the folder and the recorded path as they are.
  migrate_group_folders(root, store());
  EXPECT_TRUE(fs::exists(root / new_name / "f.jpg"));
  EXPECT_EQ(get_media_path(store(), "c").value(), new_name + "/f.jpg");
}

TEST_F(ObjectWritersTest, MigrationLeavesAFolderWhoseNewNameIsTaken) {
  Group group;
  group.id = "a1b2c3d4";
  group.name = "G";
  ASSERT_TRUE(upsert_group(store(), group));
  fs::create_directories(root / "a1b2c3d4_viejo");
  // The new name already exists as a folder, so the old one must stay where it is instead of being
  // merged or replacing it.
  fs::create_directories(root / "G_a1b2c3d4");
  migrate_group_folders(root, store());
  EXPECT_TRUE(fs::exists(root / "a1b2c3d4_viejo"));
  // A root that does not exist must be tolerated: the test passes if this call returns without
  // throwing.
  migrate_group_folders(temp / "absent", store());
}

}  // namespace
}  // namespace corvetail::core
