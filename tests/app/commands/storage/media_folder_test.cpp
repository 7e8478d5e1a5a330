// What the media-folder commands answer when the folder a person chose or typed cannot be used:
// a Spanish sentence saying why and what to do, with nothing stored and nothing created.
#include "app/commands/storage/media_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/storage/folder_errors.hpp"
#include "core/store/settings.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

class MediaFolderTest : public ::testing::Test {
 protected:
  MediaFolderTest() {
    auto opened = core::open_store(account / "db");
    EXPECT_TRUE(opened);
    store = *opened;
    // A regular file used as a path component below, which makes creating any folder under it
    // fail.
    std::ofstream(account / "archivo") << "no es carpeta";
  }

  // A setting that was never stored and one stored as empty both read as "", so the checks below
  // do not tell them apart.
  std::string custom_path() { return core::get_config(*store, "media:custom_path").value().value_or(""); }

  corvetail::testing::TempFolder account;
  core::SqliteStorePtr store;
};

TEST_F(MediaFolderTest, AFolderThatCannotBeMadeIsRefusedInSpanishAndNothingIsStored) {
  const auto through_file = (account / "archivo" / "media").string();
  struct Case {
    std::string typed;
    std::string sentence;
  };
  // The first two are refused for not being absolute: "~" is not expanded to the home folder. The
  // third is absolute and fails later, when the folder is created, so its sentence names the path
  // and the reason.
  const Case cases[] = {
      {"fotos", kFolderNotAbsolute},
      {"~/Fotos", kFolderNotAbsolute},
      {through_file,
       "No se pudo crear la carpeta «" + through_file + "»: una parte de la ruta es un archivo, no una carpeta. Elige otra carpeta."},
  };
  for (const auto& c : cases) {
    const auto refused = set_media_path(*store, c.typed);
    ASSERT_FALSE(refused) << c.typed;
    EXPECT_EQ(refused.error(), c.sentence) << c.typed;
    EXPECT_EQ(custom_path(), "") << c.typed;
  }
  EXPECT_FALSE(fs::exists("fotos")) << "a relative folder landed beside the test's working folder";
}

TEST_F(MediaFolderTest, TheSplitOfAChosenFolderSaysWhyItsMediaFolderCannotBeMade) {
  const auto chosen = account / "elegida";
  fs::create_directories(chosen);
  std::ofstream(chosen / "media") << "un archivo donde iría la carpeta";
  // The setting is written directly, without set_media_path, so the chosen folder itself is usable
  // and the failure comes from its "media" child.
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", chosen.string()));
  const auto refused = reorganize_storage(*store);
  ASSERT_FALSE(refused);
  // The reason after the colon is the same wording as in the refusal of a typed folder, while the
  // opening differs by command.
  EXPECT_EQ(refused.error(), "No puedo crear " + (chosen / "media").string() + ": una parte de la ruta es un archivo, no una carpeta.");
}

// The system's own texts are English ("Permission denied"); none of them reaches the person.
TEST(FolderErrorsTest, EachSystemRefusalHasItsSpanishReason) {
  // The first three conditions have a reason of their own; io_error gets a general sentence that
  // names no cause.
  const std::pair<std::errc, std::string> cases[] = {
      {std::errc::permission_denied, "no hay permiso para crear carpetas ahí"},
      {std::errc::read_only_file_system, "ese disco es de solo lectura"},
      {std::errc::no_space_on_device, "el disco está lleno"},
      {std::errc::io_error, "el sistema no lo permitió"},
  };
  for (const auto& [condition, reason] : cases) {
    EXPECT_EQ(folder_error_reason(std::make_error_code(condition)), reason) << std::make_error_code(condition).message();
  }
}

}  // namespace
}  // namespace corvetail::app
