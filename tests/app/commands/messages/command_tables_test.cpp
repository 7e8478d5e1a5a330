// The two tables route only names of the command list, each once, each with a body.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/messages/message_commands.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::app {
namespace {

// Reads the command list into a set of names and holds both command tables against it. The path
// starts at the source root, so the result does not depend on the working directory.
std::set<std::string> listed_names() {
  std::ifstream list(support::source_root() + "/app/commands/command_names.txt");
  EXPECT_TRUE(list) << "app/commands/command_names.txt cannot be read";
  std::set<std::string> names;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string subsystem, name;
    // The name is the second word of a line; a line with fewer than two words adds nothing.
    if (fields >> subsystem >> name) names.insert(name);
  }
  return names;
}

TEST(CommandTablesTest, EveryEntryIsAListedNameWithABodyOnce) {
  const auto listed = listed_names();
  std::set<std::string_view> seen;
  for (auto table : {message_commands(), identity_commands()}) {
    for (const auto& entry : table) {
      EXPECT_TRUE(listed.contains(std::string(entry.name))) << entry.name;
      EXPECT_NE(entry.body, nullptr) << entry.name;
      EXPECT_TRUE(seen.insert(entry.name).second) << entry.name << " twice";
    }
  }
  // The total over both tables is fixed, so adding or removing a command means changing this
  // number too.
  EXPECT_EQ(seen.size(), 19u);
}

}  // namespace
}  // namespace corvetail::app
