/*
 * Runs the launch-argument readers over tables of argument lists and compares what comes back with
 * the values written beside each list. The first half follows the words that are not options: an
 * invitation file and a deep link are found, the file is made absolute, and both become events for
 * an instance already running. The second half feeds read_launch_args, which yields options, an
 * answer to print or a line of refusal. Its texts are compared in Spanish and in full for
 * refusals, so a change of wording in the program has to be made here too.
 */
#include "app/program/launch_args.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "tests/app/program/scoped_env.hpp"

namespace corvetail::app {
namespace {

TEST(LaunchArgs, InvitationsAndDeepLinksIgnoreCaseAndStayUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> invitation;
    std::optional<std::string> link;
  };
  // Of two invitations the first is taken, so "first.corve" wins over "second.corve", and a link
  // after them is still found on its own.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{"/home/a/Grupo.CORVE"}, "/home/a/Grupo.CORVE", std::nullopt},
      {{".corve"}, ".corve", std::nullopt},
      {{"corvetail://"}, std::nullopt, "corvetail://"},
      {{"CORVETAIL://Join/X"}, std::nullopt, "CORVETAIL://Join/X"},
      {{"a.corve.txt", "https://corvetail://"}, std::nullopt, std::nullopt},
      {{"first.corve", "second.corve", "corvetail://a"}, "first.corve", "corvetail://a"},
      {{"/tmp/ÉTÉ.CORVE"}, "/tmp/ÉTÉ.CORVE", std::nullopt},
  };
  // Both finders read the same list, so a case also shows that neither takes the other's word.
  for (const auto& c : cases) {
    EXPECT_EQ(find_invitation_arg(c.args), c.invitation) << ::testing::PrintToString(c.args);
    EXPECT_EQ(find_deep_link_arg(c.args), c.link) << ::testing::PrintToString(c.args);
  }
}

// The file is opened by a program whose working folder may not be the launch's: each slot holds
// it absolute, taken from the folder the launch started in.
TEST(LaunchArgs, InvitationFilesComeAbsoluteFromTheLaunchsFolder) {
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path working_folder;
    std::optional<std::string> file;
  };
  // The folder is joined without tidying the path: "../Grupo.corve" keeps its ".." in the result.
  // An absolute argument ignores the folder, and an empty folder leaves a relative name as it was.
  // A link fills no file slot.
  const std::vector<Case> cases = {
      {{"Grupo.corve"}, "/home/ana/Descargas", "/home/ana/Descargas/Grupo.corve"},
      {{"../Grupo.corve"}, "/home/ana/Descargas", "/home/ana/Descargas/../Grupo.corve"},
      {{"/tmp/Grupo.corve"}, "/home/ana", "/tmp/Grupo.corve"},
      {{"Grupo.corve"}, "", "Grupo.corve"},
      {{"corvetail://g"}, "/home/ana", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invitation_file_of(c.args, c.working_folder), c.file) << ::testing::PrintToString(c.args);
  }
}

TEST(LaunchArgs, SecondInstanceEmitsInvitationFirstThenTheLink) {
  std::vector<std::pair<std::string, std::string>> emitted;
  const auto record = [&](std::string_view event, const std::string& payload) { emitted.emplace_back(event, payload); };
  // The link stands before the file here, so the order of the events comes from on_second_instance
  // and not from the arguments. The program's own path, the first word, matches neither kind.
  on_second_instance(std::vector<std::string>{"/p/corvetail", "corvetail://g", "a \"b\".corve"}, "/home/ana", record);
  // An ASSERT, because the two lines below index the vector and would read past its end if an
  // event were missing.
  ASSERT_EQ(emitted.size(), 2u);
  // Payloads are JSON strings: the outer quotes belong to the payload and the quotes inside the
  // file name arrive escaped with a backslash.
  EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"open-invitation", "\"/home/ana/a \\\"b\\\".corve\""}));
  EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>{"open-deep-link", "\"corvetail://g\""}));
  // The recorder appends to this vector by reference, so it is emptied before the launch that must
  // emit nothing.
  emitted.clear();
  on_second_instance(std::vector<std::string>{"/p/corvetail"}, "/home/ana", record);
  EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace corvetail::app

namespace corvetail::app {
namespace {

// Every word starting with "-" is an option the program knows, with a value that is right, or
// the whole launch is refused before anything starts with the line saying why; other words are
// left to the invitation file and the link. "~/" in a data folder is the home folder, as the
// shell would have made it.
TEST(LaunchOptions, ReadOrRefusedWithTheLineSayingWhy) {
  // The "~" cases expand to this fixed folder whichever account runs the tests. The old value
  // comes back when the test is left, even through a failed ASSERT.
  const corvetail::testing::ScopedEnv home("HOME", "/home/ana");
  // The defaults are what a launch without options must give, so Read{} expects no data folder, no
  // browser and port 0.
  struct Read {
    std::optional<std::filesystem::path> data_dir;
    bool browser = false;
    std::uint16_t port = 0;
  };
  struct Case {
    std::vector<std::string> args;
    std::variant<Read, std::string> outcome;  // the options read, or the line refusing them
  };
  const std::string help = "Consulta «corvetail --help».";
  // A repeated data folder keeps the first one (/tmp/c before /tmp/d), while "--ui-port 1
  // --ui-port=0" ends at 0. A value joined with "=" may begin with a dash, as "-raya" does, but a
  // separate word that does so is refused as an option. "~" is expanded just at the start of the
  // value and alone or before "/": "a/~/b~" is untouched and "~ana/x" is refused. Ports are read
  // whole, so "80x" fails, and 65535 passes where 65536 does not.
  const std::vector<Case> cases = {
      {{}, Read{}},
      {{"--browser"}, Read{std::nullopt, true}},
      {{"--data-dir", "/tmp/x", "--ui-port", "8080"}, Read{"/tmp/x", false, 8080}},
      {{"--ui-port=65535", "--browser"}, Read{std::nullopt, true, 65535}},
      {{"--ui-port", "1", "--ui-port=0"}, Read{}},
      {{"--data-dir=/tmp/b"}, Read{"/tmp/b"}},
      {{"invite.corve", "--data-dir", "/tmp/c", "--data-dir", "/tmp/d"}, Read{"/tmp/c"}},
      {{"--data-dir=/tmp/e", "--data-dir", "/tmp/f"}, Read{"/tmp/e"}},
      {{"--data-dir", "n1", "--browser", "invitacion-Fiesta.corve", "corvetail://join/x", "otra"}, Read{"n1", true}},
      {{"--data-dir=-raya"}, Read{"-raya"}},
      {{"--data-dir", "~"}, Read{"/home/ana"}},
      {{"--data-dir=~/x4"}, Read{"/home/ana/x4"}},
      {{"--data-dir", "~/x5"}, Read{"/home/ana/x5"}},
      {{"--data-dir", "~//x6"}, Read{"/home/ana//x6"}},
      {{"--data-dir", "a/~/b~"}, Read{"a/~/b~"}},
      {{"--datadir", "x", "--browser"}, "corvetail: opción desconocida: «--datadir». " + help},
      {{"--browse"}, "corvetail: opción desconocida: «--browse». " + help},
      {{"x.corve", "-b"}, "corvetail: opción desconocida: «-b». " + help},
      {{"--bogus", "--help"}, "corvetail: opción desconocida: «--bogus». " + help},
      {{"--browser=sí"}, "corvetail: «--browser» no lleva valor («--browser=sí»). " + help},
      {{"--ui-port", "--browser"}, "corvetail: el puerto de «--ui-port» ha de ser un número de 0 a 65535, no «--browser». " + help},
      {{"--ui-port", "abc"}, "corvetail: el puerto de «--ui-port» ha de ser un número de 0 a 65535, no «abc». " + help},
      {{"--ui-port", "65536"}, "corvetail: el puerto de «--ui-port» ha de ser un número de 0 a 65535, no «65536». " + help},
      {{"--ui-port=-1"}, "corvetail: el puerto de «--ui-port» ha de ser un número de 0 a 65535, no «-1». " + help},
      {{"--ui-port=80x"}, "corvetail: el puerto de «--ui-port» ha de ser un número de 0 a 65535, no «80x». " + help},
      {{"--browser", "--ui-port"}, "corvetail: falta el puerto tras «--ui-port» (un número de 0 a 65535). " + help},
      {{"--ui-port="}, "corvetail: falta el puerto tras «--ui-port» (un número de 0 a 65535). " + help},
      {{"--browser", "--data-dir"}, "corvetail: falta la carpeta de datos tras «--data-dir». " + help},
      {{"--data-dir="}, "corvetail: falta la carpeta de datos tras «--data-dir». " + help},
      {{"--data-dir", "--browser"}, "corvetail: falta la carpeta de datos tras «--data-dir»: «--browser» es una opción. " + help},
      {{"--data-dir", "~ana/x"},
       "corvetail: la carpeta de datos «~ana/x» empieza por «~ana»: escribe su ruta entera (solo «~/» se toma por tu "
       "carpeta personal). " + help},
      {{"--data-dir=~beto"},
       "corvetail: la carpeta de datos «~beto» empieza por «~beto»: escribe su ruta entera (solo «~/» se toma por tu "
       "carpeta personal). " + help},
  };
  for (const auto& c : cases) {
    const auto launch = read_launch_args(c.args);
    // Null when the case holds a refusal line instead of options, which picks the branch below.
    const auto* read = std::get_if<Read>(&c.outcome);
    if (!read) {
      // The placeholder "(read)" makes an unexpected success show up as a plain mismatch, since
      // error() may be asked for only when there is no value.
      EXPECT_EQ(launch ? "(read)" : launch.error(), std::get<std::string>(c.outcome)) << ::testing::PrintToString(c.args);
      continue;
    }
    // Stops here on a refusal, because the checks below dereference the result.
    ASSERT_TRUE(launch) << ::testing::PrintToString(c.args) << ": " << launch.error();
    // An empty answer means the launch goes on to start the program instead of printing something.
    EXPECT_FALSE(launch->answer) << ::testing::PrintToString(c.args);
    EXPECT_EQ(launch->data_dir, read->data_dir) << ::testing::PrintToString(c.args);
    EXPECT_EQ(launch->interface.browser, read->browser) << ::testing::PrintToString(c.args);
    EXPECT_EQ(launch->interface.ui_port, read->port) << ::testing::PrintToString(c.args);
  }
}

// Help and the version are answered whatever follows them; the help names every option the
// program reads, in Spanish.
TEST(LaunchOptions, HelpAndVersionAnswerWhateverFollows) {
  // Words are read from left to right and an answer ends the reading, so "--bogus" after "--help"
  // is not refused and the last "--ui-port" is not missed a value. The table above has the
  // reverse, "--bogus --help", which is refused. The first list names its type so that the second
  // can be written as bare braces.
  for (const auto& args : {std::vector<std::string>{"--help", "--bogus"}, {"--browser", "-h", "--ui-port"}}) {
    const auto launch = read_launch_args(args);
    // Two things are needed before the answer can be read: the launch was not refused, and it
    // carries an answer.
    ASSERT_TRUE(launch && launch->answer) << ::testing::PrintToString(args);
    EXPECT_TRUE(launch->answer->starts_with("Uso: corvetail [opciones]")) << *launch->answer;
    for (const char* option : {"--data-dir CARPETA", "--browser", "--ui-port N", "-h, --help", "-V, --version", "«~/»"}) {
      EXPECT_NE(launch->answer->find(option), std::string::npos) << option;
    }
  }
  // In the second list "/d" is consumed as the data folder before the version is met.
  for (const auto& args : {std::vector<std::string>{"-V", "--datadir"}, {"--data-dir", "/d", "--version"}}) {
    const auto launch = read_launch_args(args);
    ASSERT_TRUE(launch && launch->answer) << ::testing::PrintToString(args);
    // Comparing just the beginning lets the version number change without touching the test.
    EXPECT_TRUE(launch->answer->starts_with("Corvetail ")) << *launch->answer;
  }
}

}  // namespace
}  // namespace corvetail::app
