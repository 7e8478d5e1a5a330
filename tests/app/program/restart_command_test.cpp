// What a new start of the program is given, whichever road restarts it: the arguments built
// from a launch's, the environment that hands it the page's address, and the reading of that
// address at the new start.
#include "app/program/restart_command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace corvetail::app {
namespace {

// A key of 64 characters is accepted; the cases below refuse 63 and 3.
const std::string kKey(64, 'f');

TEST(RestartCommandTest, KeepsTheDataRootAndTheLastingOptionsAndNothingOneOff) {
  const std::filesystem::path root = "/data/root";
  struct Case {
    const char* what;
    std::vector<std::string> launch;
    std::vector<std::string> restart;
  };
  // The root passed in replaces the launch's data folder, whose option is dropped with its value
  // in either spelling. The options kept hold their order and spelling, so "--ui-port=8080" stays
  // one word. In "--data-dir --browser" the second word is consumed as the folder's value, and so
  // no browser option is carried over.
  const std::vector<Case> cases = {
      {"a bare start", {}, {"--data-dir", "/data/root"}},
      {"a browser start on any port", {"--browser", "--data-dir", "/elsewhere", "--ui-port", "0"},
       {"--data-dir", "/data/root", "--browser", "--ui-port", "0"}},
      {"the options' other spelling", {"--data-dir=/elsewhere", "--ui-port=8080", "--browser"},
       {"--data-dir", "/data/root", "--ui-port=8080", "--browser"}},
      {"an invitation file is handed over once", {"--data-dir", "/data/root", "/home/ana/Fotos.corve"},
       {"--data-dir", "/data/root"}},
      {"a deep link is handed over once", {"corvetail://join/abc", "--browser"}, {"--data-dir", "/data/root", "--browser"}},
      {"a data folder named like an option is no option", {"--data-dir", "--browser"}, {"--data-dir", "/data/root"}},
      {"words the program takes for nothing", {"--verbose", "extra", "--browser"},
       {"--data-dir", "/data/root", "--browser"}},
  };
  for (const auto& c : cases) {
    const auto command = restart_command(root, c.launch);
    EXPECT_EQ(command.args, c.restart) << c.what;
    // On Linux this link names the running binary, so the new start depends neither on how the
    // program was called nor on PATH.
    EXPECT_EQ(command.executable, std::filesystem::read_symlink("/proc/self/exe")) << c.what;
  }
  const auto relative = restart_command("rel/root", {});
  // The launch list is empty, so nothing follows the data folder and it is the last argument.
  EXPECT_EQ(relative.args.back(), (std::filesystem::current_path() / "rel/root").string())
      << "a new start may begin in another folder";
}

TEST(RestartCommandTest, TheEnvironmentHandsOverTheBrowserPageAddressAlone) {
  // A program that was itself restarted may still hold an older address, and this entry must be
  // gone from every result.
  const std::string earlier = "CORVETAIL_UI_RESUME=1111:" + std::string(64, '0');
  // Ends with a null pointer, as the system's own environment list does, since no length is
  // passed.
  const char* environment[] = {"PATH=/usr/bin", earlier.c_str(), "HOME=/home/ana", nullptr};
  struct Case {
    const char* what;
    std::string address;
    std::vector<std::string> expected;
  };
  // Port 4321 and the key are taken from the address and written as "4321:" and the key. An
  // address that does not give both adds no entry.
  const std::vector<Case> cases = {
      {"a browser page", "http://127.0.0.1:4321/#key=" + kKey,
       {"PATH=/usr/bin", "HOME=/home/ana", "CORVETAIL_UI_RESUME=4321:" + kKey}},
      {"a window, or no interface yet", "", {"PATH=/usr/bin", "HOME=/home/ana"}},
      {"an address of another kind", "corvetail://app/index.html", {"PATH=/usr/bin", "HOME=/home/ana"}},
      {"a key cut short", "http://127.0.0.1:4321/#key=abc", {"PATH=/usr/bin", "HOME=/home/ana"}},
  };
  for (const auto& c : cases) EXPECT_EQ(restart_environment(environment, c.address), c.expected) << c.what;
}

TEST(RestartCommandTest, TheNewStartReadsTheAddressOnceAndOnlyAWholeOne) {
  struct Case {
    std::string value;
    std::optional<ResumedInterface> read;
  };
  // Ports run from 1 to 65535 here, since 0 names no page to come back to.
  const std::vector<Case> cases = {
      {"4321:" + kKey, ResumedInterface{4321, kKey}},
      {"0:" + kKey, std::nullopt},
      {"70000:" + kKey, std::nullopt},
      {"port:" + kKey, std::nullopt},
      {"4321:" + kKey.substr(1), std::nullopt},
      {"4321", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resumed_interface_of(c.value), c.read) << c.value;

  ::setenv(kInterfaceResumeVariable, ("4321:" + kKey).c_str(), 1);
  // The first take consumes the variable, so the order of these three checks matters: the value,
  // the empty environment, then a second take that finds nothing.
  EXPECT_EQ(take_resumed_interface(), (ResumedInterface{4321, kKey}));
  EXPECT_EQ(std::getenv(kInterfaceResumeVariable), nullptr) << "no child of this start inherits it";
  EXPECT_EQ(take_resumed_interface(), std::nullopt);
}

}  // namespace
}  // namespace corvetail::app
