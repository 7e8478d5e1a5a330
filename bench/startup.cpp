// The real program, from exec to its ready line ("Interfaz: <address>", in browser mode) on a
// data root that holds 100,000 messages in 20 groups, beside the reference: exec of the sqlite3
// shell on the same database, to its first line of output. Both times include loading the
// program and its shared libraries; stopping is not counted. Prints both medians, their ratio
// and the libraries the program had mapped once ready; the aim is under 250 ms to the ready line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/summary.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "support/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;
constexpr int kGroups = 20;
constexpr int kRounds = 7;

fs::path make_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "corvetail-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void fill_messages(const fs::path& root) {
  auto store = corvetail::core::open_store(root / "db");
  if (!store) std::abort();
  auto writer = (*store)->lock_writer();
  const std::string sql =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kMessages - 1) +
      ") INSERT INTO messages (id, group_id, sender_name, timestamp, text) "
      "SELECT printf('m%06d', i), printf('g%02d', i % " +
      std::to_string(kGroups) + "), 'bench', 1700000000 + i, printf('mensaje %d', i) FROM n; COMMIT;";
  if (!writer->exec(sql)) std::abort();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A child process whose standard output the bench reads line by line.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(const std::vector<std::string>& command) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, ::fdopen(pipe_fds[0], "r")};
}

/// The next line of the child's output, or empty at its end.
std::string read_line(FILE* out) {
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  return line;
}

void finish(Child& child, bool stop) {
  if (stop) ::kill(child.pid, SIGTERM);
  std::fclose(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
}

/// The shared objects a running process has mapped.
std::set<std::string> mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libraries.insert(line.substr(slash));
  }
  return libraries;
}

struct Launch {
  double seconds = 0;
  std::set<std::string> libraries;
};

/// Seconds from exec to the program's ready line; the program is then stopped and awaited, so
/// the next launch is a first launch again.
Launch start_program(const fs::path& root) {
  const auto begin = Clock::now();
  Child child = spawn({corvetail::support::program_path(), "--data-dir", root.string(), "--browser"});
  for (std::string line;;) {
    line = read_line(child.out);
    if (line.rfind("Interfaz: ", 0) == 0) break;
    if (line.empty() && std::feof(child.out)) {
      std::fprintf(stderr, "the program ended before its ready line\n");
      std::exit(1);
    }
  }
  Launch launch{std::chrono::duration<double>(Clock::now() - begin).count(), mapped_libraries(child.pid)};
  finish(child, true);
  return launch;
}

double start_sqlite_shell(const fs::path& database) {
  const auto begin = Clock::now();
  Child child = spawn({"/usr/bin/sqlite3", database.string(), "PRAGMA journal_mode=WAL; SELECT COUNT(*) FROM sqlite_master;"});
  if (read_line(child.out).empty()) {
    std::fprintf(stderr, "the sqlite3 shell printed nothing\n");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  finish(child, false);
  return seconds;
}

// The program's key and data stay inside the bench's folder, and no window opens.
void isolate_environment(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace

int main() {
  const fs::path home = make_temp_folder();
  isolate_environment(home);
  const fs::path root = home / "root";
  start_program(root);  // identity, folders and schema
  fill_messages(root);

  std::vector<double> startups, references;
  Launch last;
  for (int round = 0; round < kRounds; ++round) {
    last = start_program(root);
    startups.push_back(last.seconds);
    references.push_back(start_sqlite_shell(root / "db" / corvetail::core::kDatabaseFileName));
  }
  const double startup = median(startups), reference = median(references);
  const auto gtk = std::count_if(last.libraries.begin(), last.libraries.end(), [](const std::string& path) {
    return path.find("libgtk-3") != std::string::npos || path.find("libwebkit2gtk") != std::string::npos;
  });
  std::printf("exec to ready line, %d messages in %d groups: %.1f ms (median of %d; aim: under 250 ms)\n",
              kMessages, kGroups, startup * 1e3, kRounds);
  std::printf("sqlite3 shell to its first line, same database: %.1f ms\n", reference * 1e3);
  std::printf("shared libraries mapped when ready: %zu (GTK or WebKitGTK among them: %s)\n", last.libraries.size(),
              gtk > 0 ? "yes" : "no");
  std::printf("ratio sqlite3 shell / start-up: %.3f; start-up adds %.1f ms\n", reference / startup,
              (startup - reference) * 1e3);
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.0f ms vs %.1f ms, %zu libraries", startup * 1e3, reference * 1e3,
                last.libraries.size());
  corvetail::bench::summary_row("startup", "exec to ready line, 100k messages", "sqlite3 shell", reference / startup,
                                figures);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
