// The Baúl refuses the program's own files on every road a file comes by, over a real account
// whose data folder is spelt as a person may give it: as it is, with a trailing separator, or
// through a link. Each road is taken by the commands the page calls (a path handed over, a
// browser's upload staged in the account's folder, bytes alone), and files that only look like
// the program's are still taken.
#include <gtest/gtest.h>

#include "app/commands/vault/vault_commands.hpp"
#include "app/media_send/upload_staging.hpp"
#include "app/vault/publication/program_files.hpp"
#include "core/account_split/account_folders.hpp"
#include "core/util/standard_base64.hpp"
#include "tests/app/media_send/media_send_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefusal = "Ese archivo está en la carpeta de datos del programa: no se añade al Baúl.";
// The first line is 65 bytes long and the second 67, both with their line break. The roads below
// cut the log by these lengths, so a change to this text can move a cut across a line.
constexpr std::string_view kLog =
    "[2025-01-03 13:46:00.101] [info] [START] corvetail 0.9 en marcha\n"
    "[2025-01-03 13:46:00.340] [info] [NET] escuchando en 3 direcciones\n"
    "[2025-01-03 13:46:02.007] [info] [CMD] get_shared_files: 0 items\n";

// How the person gave the data folder: the folder on disk is always home/"data".
enum class Spelling { AsItIs, TrailingSeparator, ThroughALink };

// Also used for the names of the tests, where GoogleTest accepts only letters, digits and
// underscores. The return after the switch serves a value outside the enum.
const char* name_of(Spelling spelling) {
  switch (spelling) {
    case Spelling::AsItIs: return "AsItIs";
    case Spelling::TrailingSeparator: return "WithATrailingSeparator";
    case Spelling::ThroughALink: return "ThroughALink";
  }
  return "";
}
// GoogleTest finds this function through the enum's namespace and prints the name in failures
// instead of the raw value.
void PrintTo(Spelling spelling, std::ostream* out) { *out << name_of(spelling); }

class ProgramFilesTest : public MediaSendTest, public ::testing::WithParamInterface<Spelling> {
 protected:
  // The spelling is chosen in the constructor because it has to be in place before SetUp builds
  // the account on it. The folder on disk comes first, as the link needs something to point to.
  ProgramFilesTest() {
    fs::create_directories(home / "data");
    // Appending an empty path adds only the separator: the folder is the same but its text
    // differs.
    if (GetParam() == Spelling::TrailingSeparator) data_root = home / "data" / "";
    if (GetParam() == Spelling::ThroughALink) {
      fs::create_directory_symlink(home / "data", home / "enlace-datos");
      data_root = home / "enlace-datos";
    }
    account_folder = data_root;
  }

  void SetUp() override {
    MediaSendTest::SetUp();
    // Without a working account the rest would only add misleading failures.
    if (HasFailure()) return;
    write_file(real / "corvetail.log", as_bytes(kLog));
    // A marker of two bytes. A note with the same two bytes must still be accepted, so equal
    // content alone is no ground for refusing such a file.
    write_file(real / "peer_filter_v2.done", to_bytes("v2"));
    fs::create_directories(real / "media" / "_shared");
    write_file(real / "media" / "_shared" / "objeto", Bytes(300, 0x33));
    UploadStaging(upload_staging_folder(account_folder), env.state.granted_paths).reset();
    fs::create_directories(real / core::kAccountsFolder / "otra");
    // A key of an account that is not the running one, to show that the refusal covers the
    // neighbours' folders as well.
    write_file(real / core::kAccountsFolder / "otra" / "device.key", Bytes(48, 0x5a));
  }

  // The path is granted first, as if the person had picked it, so a refusal comes from where the
  // file lies and not from a missing grant.
  CommandAnswer by_path(const fs::path& path) {
    env.state.granted_paths->grant(path);
    return call(&share_files, {{"paths", {path.string()}}});
  }

  // No path goes with the bytes, so the program's files can be recognised here only by what they
  // hold.
  CommandAnswer by_bytes(ByteView bytes, const std::string& name) {
    return call(&share_file_data, {{"fileData", core::standard_base64(bytes)},
                                   {"fileName", name},
                                   {"mimeType", "application/octet-stream"}});
  }

  // As a browser's upload comes: streamed into the account's upload folder, then shared by that path.
  CommandAnswer staged(ByteView bytes, const std::string& name) {
    // The staging shares the state's granted paths, which is why the finished path is shared below
    // without a grant made here.
    UploadStaging staging(upload_staging_folder(account_folder), env.state.granted_paths);
    auto upload = staging.open(name);
    EXPECT_TRUE(upload && upload->write(bytes));
    // A failure of the staging itself becomes the answer. Its text differs from the expected
    // refusal, so it cannot pass for one.
    if (!upload) return command_failure(upload.error());
    auto path = staging.finish(std::move(*upload));
    if (!path) return command_failure(path.error());
    return call(&share_files, {{"paths", {path->string()}}});
  }

  // The plain spelling, used to place and read files whichever way the account's folder was given.
  const fs::path real = home / "data";
};

// One way a file reaches the Baúl: by a path handed over, or by its bytes alone.
struct Road {
  // The action is stored as a function so that links and files are made only when its turn comes.
  const char* road;
  std::function<CommandAnswer()> take;
  bool refused;
};

TEST_P(ProgramFilesTest, TheBaulRefusesTheProgramsOwnFilesHoweverTheyCome) {
  const fs::path outside = files.path();
  // All roads run in one test and share the outside folder, so each link or file made there needs
  // a name of its own.
  const std::vector<Road> roads = {
      {"the phrase by its path", [&] { return by_path(data_root / "identity.mnemonic"); }, true},
      {"the key by its path", [&] { return by_path(real / "identity.key"); }, true},
      {"a link outside to the phrase",
       [&] {
         // The path itself lies outside the data folder; only following the link shows where it
         // leads.
         fs::create_symlink(real / "identity.mnemonic", outside / "palabras.txt");
         return by_path(outside / "palabras.txt");
       },
       true},
      {"a link outside to the data folder",
       [&] {
         fs::create_directory_symlink(real, outside / "carpeta");
         return by_path(outside / "carpeta" / "identity.key");
       },
       true},
      {"'..' spelt out", [&] { return by_path(outside / ".." / fs::relative(real / "identity.key", outside.parent_path())); }, true},
      {"'..' after a link into the data folder",
       [&] {
         // The system follows the link before it applies "..", so this path leads to the phrase in
         // the data folder. Shortening it as text would give a file of that name in the outside
         // folder and miss it.
         fs::create_directories(real / "media");
         fs::create_directory_symlink(real / "media", outside / "medios");
         return by_path(outside / "medios" / ".." / "identity.mnemonic");
       },
       true},
      {"a stored object by its path", [&] { return by_path(data_root / "media" / "_shared" / "objeto"); }, true},
      {"a link outside to a stored object",
       [&] {
         fs::create_symlink(real / "media" / "_shared" / "objeto", outside / "objeto");
         return by_path(outside / "objeto");
       },
       true},
      {"a hard link outside to the key",
       [&] {
         // A hard link has no target to follow: its path truly lies outside. The key has to be
         // recognised by the file itself or its content.
         fs::create_hard_link(real / "identity.key", outside / "clave");
         return by_path(outside / "clave");
       },
       true},
      {"the phrase's bytes alone", [&] { return by_bytes(read_file(real / "identity.mnemonic"), "frase"); }, true},
      {"the key uploaded by a browser", [&] { return staged(read_file(real / "identity.key"), "identity.key"); }, true},
      {"another account's device key uploaded",
       [&] { return staged(read_file(real / core::kAccountsFolder / "otra" / "device.key"), "device.key"); },
       true},
      {"the store's bytes alone", [&] { return by_bytes(read_file(real / "db" / "corvetail.db"), "copia.db"); }, true},
      {"the log whole, uploaded", [&] { return staged(as_bytes(kLog), "corvetail.log"); }, true},
      {"the log's first line and a half, copied before it grew",
       [&] { return staged(as_bytes(kLog.substr(0, 100)), "corvetail.log"); },
       true},
      // Files that only look like the program's.
      {"bytes of the key's length but not the key",
       [&] {
         // Flipping the lowest bit of the last byte keeps the length and changes one bit, so a
         // check on length alone would wrongly refuse this file.
         auto other = read_file(real / "identity.key");
         other.back() ^= 1;
         return by_bytes(other, "parecida");
       },
       false},
      {"a note holding what a marker of the data folder holds", [&] { return by_bytes(to_bytes("v2"), "nota.txt"); }, false},
      {"less than a line of the log", [&] { return by_bytes(as_bytes(kLog.substr(0, 30)), "trozo.txt"); }, false},
      {"the log's second line alone",
       [&] {
         // Skips the 65 bytes of the first line and takes the 67 of the second with its line
         // break. A whole line from the middle is accepted, while a copy of 100 bytes from the
         // start, the first line and 35 bytes more, is refused.
         const auto second = kLog.find('\n') + 1;
         return by_bytes(as_bytes(kLog.substr(second, kLog.find('\n', second) + 1 - second)), "linea.txt");
       },
       false},
      {"a file of its own outside", [&] { return by_path(make_file("nota.txt", to_bytes("mi nota\n"))); }, false},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    // Counted anew for each road, because the accepted ones add rows to the same store.
    const auto before = rows("shared_files");
    const auto answer = road.take();
    if (road.refused) {
      // An accepted file has no error to read, so a fixed text stands in for it and shows in the
      // failure what went wrong.
      EXPECT_EQ(answer ? std::string("taken into the Baúl") : answer.error(), kRefusal);
      EXPECT_EQ(rows("shared_files"), before);
    } else {
      EXPECT_TRUE(answer) << answer.error();
      EXPECT_EQ(rows("shared_files"), before + 1);
    }
  }
  // Looked up by the plain spelling, which is the same folder on disk in all three runs.
  EXPECT_TRUE(fs::is_empty(upload_staging_folder(real))) << "a refused upload is not kept either";
}

INSTANTIATE_TEST_SUITE_P(DataFolderSpelt, ProgramFilesTest,
                         ::testing::Values(Spelling::AsItIs, Spelling::TrailingSeparator, Spelling::ThroughALink),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// The folder itself, spelt any way, lies in itself; a sibling whose name only begins like it does not.
TEST(LeadsInto, ComparesWholeNamesOfWhereThePathsLead) {
  corvetail::testing::TempFolder home;
  fs::create_directories(home / "data" / "media");
  fs::create_directories(home / "data-2");
  struct Case {
    fs::path path;
    fs::path folder;
    bool inside;
  };
  // "data-2" begins with the text "data" but is another folder, so names are compared whole.
  // "nada" does not exist, and the ".." after it must still be worked out; the files named here
  // are never created either.
  const Case cases[] = {
      {home / "data", home / "data" / "", true},
      {home / "data" / "media" / "x.jpg", home / "data" / ".", true},
      {home / "data-2" / "x.jpg", home / "data", false},
      {home / "data" / ".." / "data-2" / "x.jpg", home / "data", false},
      {home / "data" / "nada" / ".." / "identity.key", home / "data", true},
      {home / "fuera.jpg", home / "data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(leads_into(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace corvetail::app::testing
