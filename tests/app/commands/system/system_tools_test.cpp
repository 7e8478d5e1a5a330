// The system commands that reach outside the node: the log export, picked file names, the
// share menu's checks and the firewall question.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/commands/system/log_export.hpp"
#include "app/commands/system/share_text.hpp"
#include "app/commands/system/system_commands.hpp"
#include "app/program/logging.hpp"
#include "core/util/log_redact.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/utf8.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using testing::call;

// Binary mode keeps the bytes as the export wrote them, with no line-end conversion.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No store is put into the environment: these commands are expected to answer without an open one.
class SystemToolsTest : public ::testing::Test {
 protected:
  CommandEnv env = testing::test_env();
  Runtime runtime{2};
  const std::span<const CommandEntry> tables[1] = {system_commands()};
  CommandDispatcher dispatcher{env, runtime.io(), tables};
};

TEST_F(SystemToolsTest, PickedFileNamesAreTheLastComponentWhicheverSeparator) {
  // The JSON decodes each double backslash to a single one. A path that ends in a separator gives
  // an empty name and is not dropped, so the answer keeps one name per path, in order.
  EXPECT_EQ(call(dispatcher, "picked_file_names", R"({"paths":["C:\\Users\\ana\\foto.jpg","/home/ana/vídeo.mp4","carpeta/","solo"]})"),
            CommandAnswer(R"(["foto.jpg","vídeo.mp4","","solo"])"));
  EXPECT_EQ(call(dispatcher, "picked_file_names", R"({"paths":[]})"), CommandAnswer("[]"));
}

TEST_F(SystemToolsTest, ShareTextIsCheckedThenRefusedForWantOfAMenu) {
  // 4096 characters but 8192 bytes in UTF-8, which shows that the limit counts characters.
  const std::string accents4096 = [] {
    std::string text;
    for (int i = 0; i < 4096; ++i) text += "é";
    return text;
  }();
  struct Case {
    std::string title;
    std::string text;
    const char* refusal;  // null: accepted by the checks
  };
  // The edges are 200 characters for the title and 4096 for the text. The text is measured after
  // trimming: the third case has 4100 characters with its spaces and passes, while the fourth has
  // 4097 and is refused.
  const Case cases[] = {
      {"Título", "   \n\t ", "no hay nada que compartir"},
      {std::string(201, 't'), "hola", "lo que se quiere compartir es demasiado largo"},
      {std::string(200, 't'), "  " + accents4096 + "  ", nullptr},
      {"", accents4096 + "é", "lo que se quiere compartir es demasiado largo"},
      {"", "hola", nullptr},
  };
  for (const auto& c : cases) {
    const auto checked = share_text_checked(c.title, c.text);
    if (c.refusal) {
      EXPECT_EQ(checked.error(), c.refusal) << c.text.size();
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->text, trim_white_space(c.text));
    }
    const auto args = nlohmann::json{{"title", c.title}, {"text", c.text}}.dump();
    // The command runs the same checks first, so bad input gets its own refusal. Accepted text
    // still fails here, with kNoShareMenu.
    EXPECT_EQ(call(dispatcher, "share_text", args.c_str()), CommandAnswer(command_failure(c.refusal ? c.refusal : kNoShareMenu)));
  }
}

TEST_F(SystemToolsTest, FirewallQuestionIsOpenUntilAnswered) {
  EXPECT_EQ(call(dispatcher, "firewall_consent_pending"), CommandAnswer("false"));
  // An answer given while nothing is being asked is accepted and forgotten: the question asked
  // next is still pending.
  EXPECT_EQ(call(dispatcher, "respond_firewall_consent", R"({"accept":true})"), CommandAnswer("null"));
  // The answer arrives through this future, which is kept until the end so that its value can be
  // read.
  auto answer = env.state.firewall_consent->ask();
  EXPECT_EQ(call(dispatcher, "firewall_consent_pending"), CommandAnswer("true"));
  EXPECT_EQ(call(dispatcher, "respond_firewall_consent", R"({"accept":true})"), CommandAnswer("null"));
  EXPECT_EQ(call(dispatcher, "firewall_consent_pending"), CommandAnswer("false"));
  // This second, opposite answer comes after the question is closed and must not replace the
  // first; the future still yields true.
  EXPECT_EQ(call(dispatcher, "respond_firewall_consent", R"({"accept":false})"), CommandAnswer("null"));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // Polled once by hand, without an event loop. It has to be ready at once because the answer was
  // given before.
  auto answered = answer.poll(cx);
  ASSERT_TRUE(answered.is_ready());
  EXPECT_EQ(answered.take(), std::optional<bool>(true));
}

TEST(LogExport, NameTakesThePeersTailAndTheLocalTime) {
  // In std::tm the year counts from 1900 and the month from 0, so 126 and 11 mean December 2026,
  // as the name shows.
  std::tm time{};
  time.tm_year = 126;
  time.tm_mon = 11;
  time.tm_mday = 19;
  time.tm_hour = 8;
  time.tm_min = 5;
  time.tm_sec = 9;
  // The long id is cut to its last eight characters, while the twelve-character one below is kept
  // whole.
  EXPECT_EQ(exported_log_name("12D3KooWAbCdEfGhIjKlMn", time), "corvetail-logs-GhIjKlMn-20261219_080509.txt");
  EXPECT_EQ(exported_log_name("abcdefghijkl", time), "corvetail-logs-abcdefghijkl-20261219_080509.txt");
}

TEST(LogExport, TheExportIsCleanedOpensWithTheNoteAndReplacesTheSameSecondsFile) {
  corvetail::testing::TempFolder account;
  const auto downloads = account / "Descargas";
  const PrivateFolders folders{account.path(), std::nullopt};
  std::tm time{};
  // The month stays 0, so this is midnight on 1 January 2026. A fixed time gives both exports
  // below the same file name.
  time.tm_year = 126;
  time.tm_mday = 1;
  // The missing log is noticed before the downloads folder is created, so a failed export leaves
  // no empty folder behind.
  EXPECT_EQ(export_log_file(account.path(), folders, "peer", downloads, time).error(), kLogFileMissing);
  EXPECT_FALSE(std::filesystem::exists(downloads));

  // Three lines come before the one with the start marker, and the export drops them. The secrets
  // sit on both sides of the marker, so dropping old lines is not enough: the newer ones must be
  // cleaned too. The byte 0xff is not valid UTF-8 and must not make the export fail.
  std::ofstream(account / kLogFileName, std::ios::binary)
      << "vieja corvetail://join/x?k=SECRET\nvieja 2\nvieja 3\n2026 " << core::kCleanStartMarker
      << "\nnueva data:image/png;base64,SECRET\xff\n[CUENTAS] carpeta de la cuenta " << account.path().string() << "\n";
  // With the log in place, an unknown downloads folder is a failure of its own.
  EXPECT_EQ(export_log_file(account.path(), folders, "peer", std::nullopt, time).error(), kDownloadsMissing);
  for (int round = 0; round < 2; ++round) {
    const auto exported = export_log_file(account.path(), folders, "peer", downloads, time);
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(exported->parent_path(), downloads);
    const auto text = read_text(*exported);
    EXPECT_TRUE(text.starts_with("[EXPORTAR] se dejan fuera las 3 líneas anteriores")) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("[CUENTAS] carpeta de la cuenta <datos>\n")) << text;
  }
  // Two rounds leave one file, so the second export replaced the first and did not add a numbered
  // copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), std::filesystem::directory_iterator()), 1);
}

TEST(LogExport, TheDataRootAndTheHomeFolderAreNamedByTheirMarks) {
  // A home folder under /home is already hidden in the log as "/home/…"; one elsewhere is not.
  const PrivateFolders under_home{"/home/ana/.local/share/corvetail/", "/home/ana"};
  const PrivateFolders elsewhere{"/srv/datos", "/root"};
  struct Case {
    // Held by reference. Case is an aggregate, so the temporary in the last row lives as long as
    // the array does.
    const PrivateFolders& folders;
    std::string line;
    std::string exported;
  };
  // A folder is marked just where it stands as whole path components: a comma, a semicolon or the
  // end of the line may follow, but "/srv/datos2", "/srv/datos.bak" and "/srv/datosñ" stay as they
  // are. In the last row a relative root and "/" are not used as marks; "/" would otherwise match
  // the start of any absolute path.
  const Case cases[] = {
      {under_home, "[CUENTAS] cuenta /home/…/.local/share/corvetail/cuenta (base /home/…/.local/share/corvetail)",
       "[CUENTAS] cuenta <datos>/cuenta (base <datos>)"},
      {under_home, "[MEDIA] en \"/home/…/Descargas/foto.jpg\"", "[MEDIA] en \"~/Descargas/foto.jpg\""},
      {under_home, "[LETHE-PATH] raíz:/home/ana/.local/share/corvetail/lethe", "[LETHE-PATH] raíz:<datos>/lethe"},
      {under_home, "ruta relativa x/home/…/Descargas", "ruta relativa x/home/…/Descargas"},
      {elsewhere, "[INIT] datos en /srv/datos, descargas en /root/Descargas; casa /root",
       "[INIT] datos en <datos>, descargas en ~/Descargas; casa ~"},
      {elsewhere, "otras: /srv/datos2 /rootfs/x /srv/datos.bak /srv/datosñ //root",
       "otras: /srv/datos2 /rootfs/x /srv/datos.bak /srv/datosñ //root"},
      {PrivateFolders{"datos", "/"}, "[INIT] datos en datos, casa /", "[INIT] datos en datos, casa /"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mark_private_folders(c.line, c.folders), c.exported);
  }
}

}  // namespace
}  // namespace corvetail::app
