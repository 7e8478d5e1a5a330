// The forwarding file the program names in place of its page's address: where it goes, who may
// read it, what it holds and how its name is written as a URL.
#include "app/shell/browser/page_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint16_t kFilePort = 41597;
const std::string kFileAddress = "http://127.0.0.1:41597/#key=" + std::string(64, 'c');

// $XDG_RUNTIME_DIR for one scope (unset for nothing), put back after.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::optional<std::string>& value) {
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) saved_ = was;
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ~RuntimeFolder() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder the test made, closed to others (mkdtemp's 0700) unless told.
std::filesystem::path folder_in(const corvetail::testing::TempFolder& home, const char* name, mode_t mode = 0700) {
  const auto made = home / name;
  std::filesystem::create_directories(made);
  ::chmod(made.c_str(), mode);
  return made;
}

TEST(PageFile, IsReadableByItsUserAloneAndHoldsTheAddressAndNothingElse) {
  corvetail::testing::TempFolder home;
  const auto runtime = folder_in(home, "runtime");
  const RuntimeFolder env(runtime.string());
  const auto file = PageFile::write(home / "data", kFilePort, kFileAddress);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path(), runtime / "corvetail" / "page-41597.html");
  EXPECT_EQ(mode_of(runtime / "corvetail"), 0700u);
  EXPECT_EQ(mode_of(file->path()), 0600u);
  EXPECT_EQ(file->url(), "file://" + file->path().string());

  const auto page = read_text(file->path());
  EXPECT_NE(page.find("http-equiv=\"refresh\" content=\"0;url=" + kFileAddress + "\""), std::string::npos) << page;
  // Every address the page names is the keyed one, and it runs nothing.
  const std::regex named(R"((?:url=|href=")([^"]*))");
  int addresses = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), named); it != std::sregex_iterator(); ++it, ++addresses) {
    EXPECT_EQ((*it)[1], kFileAddress);
  }
  EXPECT_EQ(addresses, 2) << page;
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  EXPECT_EQ(page.find("src="), std::string::npos) << page;

  // Written again at the next start, for the same port: the new address replaces the old.
  const std::string next = "http://127.0.0.1:41597/#key=" + std::string(64, 'd');
  ASSERT_TRUE(PageFile::write(home / "data", kFilePort, next));
  EXPECT_EQ(read_text(file->path()).find(kFileAddress), std::string::npos);

  file->remove();
  EXPECT_FALSE(std::filesystem::exists(file->path()));
  file->remove();  // gone already: nothing happens
}

TEST(PageFile, ItsUrlIsPercentEncoded) {
  corvetail::testing::TempFolder home;
  const RuntimeFolder env(std::nullopt);
  const auto data = folder_in(home, "datos de Ana ñ#1");
  const auto file = PageFile::write(data, kFilePort, kFileAddress);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->url(), "file://" + home.path().string() + "/datos%20de%20Ana%20%C3%B1%231/run/page-41597.html");
  EXPECT_TRUE(std::filesystem::exists(file->path()));
}

// The runtime folder holds the file only when it is this user's own and closed to everyone else;
// the data folder's run/ does otherwise.
TEST(PageFile, GoesToTheDataFolderWhereTheRuntimeFolderIsUnfit) {
  corvetail::testing::TempFolder home;
  const auto data = folder_in(home, "data");
  const auto fit = folder_in(home, "fit");
  std::filesystem::create_symlink(fit, home / "link");
  std::ofstream(home / "file") << "not a folder";
  struct Case {
    const char* what;
    std::optional<std::string> runtime;
    bool used;
  };
  std::vector<Case> cases = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"relative", "fit", false},
      {"missing", (home / "missing").string(), false},
      {"open to others", folder_in(home, "open", 0755).string(), false},
      {"open to the group", folder_in(home, "group", 0750).string(), false},
      {"a link to a fit folder", (home / "link").string(), false},
      {"a file", (home / "file").string(), false},
      {"this user's own, closed", fit.string(), true},
  };
  // Only root can hand a folder to someone else; in a user namespace of the caller nobody else exists.
  const auto others = folder_in(home, "others");
  if (::chown(others.c_str(), 65534, 65534) == 0) {
    cases.push_back({"another user's", others.string(), false});
  } else {
    std::cerr << "a runtime folder of another user is not tried: chown: " << std::strerror(errno) << "\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RuntimeFolder env(c.runtime);
    const auto folder = page_file_folder(data);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.used ? fit / "corvetail" : data / "run");
    EXPECT_EQ(mode_of(*folder), 0700u);
  }
}

TEST(PageFile, ClosesAFolderOfItsOwnThatOthersCouldEnter) {
  corvetail::testing::TempFolder home;
  const auto runtime = folder_in(home, "runtime");
  const auto data = folder_in(home, "data");
  const std::pair<std::optional<std::string>, std::filesystem::path> cases[] = {
      {std::nullopt, data / "run"},
      {runtime.string(), runtime / "corvetail"},
  };
  for (const auto& [value, folder] : cases) {
    SCOPED_TRACE(folder.string());
    const RuntimeFolder env(value);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const auto file = PageFile::write(data, kFilePort, kFileAddress);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path().parent_path(), folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file->path()), 0600u);
  }
}

}  // namespace
}  // namespace corvetail::app
