// Files picked in the browser reach the send command only through the staging folder: uploaded
// with the token of the page that took the start, kept in a folder of their own under the name
// the user knows, granted, and removed with their subfolder once sent. And the log never shows
// more of a file's name than a short plain extension.
#include "app/media_send/upload_staging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/media_send/log_safe_extension.hpp"
#include "app/runtime/runtime.hpp"
#include "app/shell/browser/browser_server.hpp"
#include "app/shell/launch_key.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/shell/claimed_start.hpp"
#include "tests/app/shell/loopback_http_client.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary account folder of its own. The members are built in the order
// declared: the staging needs both the folder's path and the grants, and the folder, declared
// first, is destroyed last.
class UploadStagingTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder account;
  // Shared with the staging, so a test can look up here what finishing or discarding an upload did
  // to the grants.
  std::shared_ptr<GrantedPaths> grants = std::make_shared<GrantedPaths>();
  std::shared_ptr<UploadStaging> staging =
      std::make_shared<UploadStaging>(upload_staging_folder(account.path()), grants);

  // Runs one upload through open, write and finish. Finish takes the upload over by move and
  // yields the path the file is kept under.
  fs::path stage(std::string_view name, const std::string& bytes) {
    auto upload = staging->open(name);
    EXPECT_TRUE(upload) << upload.error();
    EXPECT_TRUE(upload->write(as_bytes(std::string_view(bytes))));
    return staging->finish(std::move(*upload)).value();
  }
};

TEST_F(UploadStagingTest, AnUploadIsKeptUnderItsOwnNameGrantedAndDiscardedAfterItsSend) {
  staging->reset();
  struct stat folder {};
  // Checked before anything is uploaded, so it is the reset itself that must create the folder.
  // The mask drops the file type bits of st_mode and leaves the permissions: the owner alone may
  // enter.
  ASSERT_EQ(::stat(upload_staging_folder(account.path()).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  const fs::path first = stage("verano.jpeg", "uno");
  const fs::path second = stage("verano.jpeg", "dos");
  EXPECT_NE(first, second) << "equal names never meet";
  EXPECT_EQ(first.filename(), "verano.jpeg");
  EXPECT_EQ(corvetail::core::testing::read_file(second), Bytes({'d', 'o', 's'}));
  EXPECT_TRUE(grants->is_granted(first));
  EXPECT_TRUE(grants->is_granted(second));

  // Discarding takes the upload's own subfolder and its grant; the file of the same name in the
  // neighbouring subfolder stays.
  discard_staged_upload(account.path(), first, *grants);
  EXPECT_FALSE(fs::exists(first.parent_path()));
  EXPECT_FALSE(grants->is_granted(first));
  EXPECT_TRUE(fs::exists(second));

  // A path outside the staging folder is never removed by a send.
  const fs::path own = account.path() / "identity.key";
  corvetail::core::testing::write_file(own, Bytes{1});
  // Granted on purpose: a grant is not enough for a discard to delete a file, it must also lie
  // under the staging folder.
  grants->grant(own);
  discard_staged_upload(account.path(), own, *grants);
  EXPECT_TRUE(fs::exists(own));

  // A new start leaves nothing of the last one.
  staging->reset();
  EXPECT_FALSE(fs::exists(second));
}

// Only the last component of a name is kept, and a backslash separates components too, though
// POSIX allows it in file names. When nothing usable remains, as with ".." or an empty name, the
// file is called "file".
TEST_F(UploadStagingTest, NamesNeverLeaveTheirUploadFolder) {
  const struct {
    const char* name;
    const char* kept_as;
  } cases[] = {{"../../identity.key", "identity.key"}, {"..", "file"}, {"", "file"}, {"dir\\foto.png", "foto.png"},
               {"clip.mp4", "clip.mp4"}};
  for (const auto& c : cases) {
    const fs::path path = stage(c.name, "x");
    EXPECT_EQ(path.filename(), c.kept_as) << c.name;
    // Exactly one subfolder lies between the file and the staging folder.
    EXPECT_EQ(path.parent_path().parent_path(), upload_staging_folder(account.path())) << c.name;
  }
}

// What the page shows after "No se pudo guardar la subida: " is the system's refusal in Spanish,
// and a refused upload leaves nothing behind.
TEST_F(UploadStagingTest, ARefusedUploadSaysWhyInSpanish) {
  const struct {
    const char* what;
    std::string name;
    bool staging_is_a_file;
    const char* reason;
  } cases[] = {
      {"a name longer than the disk takes", std::string(300, 'a') + ".jpg", false,
       "el nombre del archivo es demasiado largo"},
      {"the staging folder is a file", "foto.jpg", true,
       "la carpeta de subidas dentro de la carpeta de datos no se puede usar"},
  };
  for (const auto& c : cases) {
    const fs::path folder = upload_staging_folder(account.path());
    // Clears what the previous case left, be it folder or file. No reset follows, so open has to
    // create the staging folder by itself.
    fs::remove_all(folder);
    if (c.staging_is_a_file) corvetail::core::testing::write_file(folder, Bytes{1});
    auto upload = staging->open(c.name);
    ASSERT_FALSE(upload) << c.what;
    EXPECT_EQ(upload.error(), c.reason) << c.what;
    // With a one-byte file in the folder's place, is_empty would look at the file's size and be
    // false.
    if (!c.staging_is_a_file) {
      EXPECT_TRUE(fs::is_empty(folder)) << c.what;
    }
  }
}

TEST_F(UploadStagingTest, AnUnfinishedUploadLeavesNothing) {
  // Declared outside the block because the path is needed after the upload is gone. Leaving the
  // block without finish destroys the upload, and that must remove its subfolder with the bytes
  // already written.
  fs::path folder;
  {
    auto upload = staging->open("corte.mp4");
    ASSERT_TRUE(upload);
    ASSERT_TRUE(upload->write(as_bytes(std::string_view("medio"))));
    folder = upload->path().parent_path();
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UploadStagingTest, TheInterfaceServerStreamsUploadsWithThePagesTokenOnly) {
  Runtime runtime{2};
  const std::string key = new_launch_key();
  // Declines every call, so the replies below owe nothing to a command handler.
  CallHandler no_calls = [](Invocation&) { return false; };
  BrowserServerOptions options{0, key, {}, "default-src 'self'", std::make_shared<p2p::ManualTimerSource>(), staging};
  auto server = BrowserServer::start(runtime.io(), options, no_calls);
  ASSERT_TRUE(server) << server.error();
  const auto port = (*server)->port();
  const auto token = testing::claim_start(port, key);
  ASSERT_FALSE(token.empty());

  // Larger than any one read, so the body arrives in many pieces.
  std::string body(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so a lost, doubled or swapped block of a
  // power-of-two size changes the content; byte 9, for example, is 279 % 251 = 28.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  auto reply = testing::http_request(port, "POST", "/upload/fotos%20de%20playa.jpg", {{"X-Corvetail-Token", token}}, body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const fs::path path = nlohmann::json::parse(reply.body).at("path").get<std::string>();
  EXPECT_EQ(path.filename(), "fotos de playa.jpg");
  EXPECT_TRUE(grants->is_granted(path));
  const Bytes stored = corvetail::core::testing::read_file(path);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), body);

  // The launch key buys a token when the start is claimed, but does not pass for one.
  for (const auto& [what, headers] : std::vector<std::pair<const char*, std::map<std::string, std::string>>>{
           {"no token", {}},
           {"a wrong token", {{"X-Corvetail-Token", std::string(64, 'a')}}},
           {"the launch key", {{"X-Corvetail-Token", key}}}}) {
    auto refused = testing::http_request(port, "POST", "/upload/otra.jpg", headers, "x");
    EXPECT_EQ(refused.status, 403) << what;
  }
  // The token is the right one here, so the refusal is down to the method.
  EXPECT_EQ(testing::http_request(port, "GET", "/upload/otra.jpg", {{"X-Corvetail-Token", token}}).status, 405);
  std::size_t staged = 0;
  // Walks the subfolders because each upload has its own; the one regular file expected is the
  // accepted upload.
  for (const auto& entry : fs::recursive_directory_iterator(upload_staging_folder(account.path()))) {
    staged += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(staged, 1u) << "a refused upload writes nothing";
  (*server)->stop();
}

// Only what follows the last dot counts, so "a.tar.gz" shows "gz", and its case is kept. An
// extension that is too long, empty, or holds a hyphen or a non-ASCII letter is left out whole,
// not shortened: "markdown2" gives an empty string.
TEST(LogSafeExtension, OnlyAShortPlainExtensionIsShown) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {{"summer.jpeg", "jpeg"}, {"notes.markdown2", ""}, {"a.tar.gz", "gz"}, {"foto.jp-g", ""},
               {"sin_punto", ""}, {"oculto.", ""}, {"/home/ana/clip.MP4", "MP4"}, {"x.ñ", ""}};
  for (const auto& c : cases) EXPECT_EQ(log_safe_extension(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace corvetail::app
