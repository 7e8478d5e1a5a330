// What a send costs in memory: the peak resident size of the send pipeline (read, fast-start,
// seal, store, thumbnails, sealed HLS pieces, message) above the same process idle with its
// account open, for H.264/AAC videos of about 200 MiB and 1 GiB whose moov lies behind their
// media data, and for a file of 1 GiB that is no video. Each send runs in a fresh process of
// this program (`--measure`), which opens an empty account, reads its resident size, resets the
// peak (/proc/self/clear_refs) and sends. The reference, in the same run, is `openssl enc
// -chacha20` of the same file: a tool that streams it. The ratio is the reference's peak over
// ours above idle (1.0: no more than the tool). The files are made at start by ffmpeg in a
// folder on disk (not tmpfs: the stored copies would count in memory), removed at the end.
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/media_send/send_pipeline.hpp"
#include "bench/send_account.hpp"
#include "bench/summary.hpp"

namespace {

namespace app = corvetail::app;
namespace fs = std::filesystem;

// 720p at a constant bitrate, a keyframe every second, moov behind the mdat: `seconds` of it
// at 40 Mbit/s make about 5 MiB a second.
std::string make_video_command(int seconds) {
  return "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
         "-t " + std::to_string(seconds) +
         " -c:v libx264 -preset ultrafast -b:v 40M -minrate 40M -maxrate 40M -bufsize 8M -x264-params nal-hrd=cbr "
         "-pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 128k ";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed (install Debian's ffmpeg and openssl): %s\n", command.c_str());
    std::exit(1);
  }
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The child's side: one send from an empty account; prints "<idle KiB> <peak KiB>".
int measure(const fs::path& file, const std::string& mime, const fs::path& account_folder) {
  // Standard output carries the figures alone.
  spdlog::set_default_logger(spdlog::stderr_logger_st("send"));
  spdlog::set_level(spdlog::level::warn);
  corvetail::bench::SendAccount account(account_folder);
  app::MediaSendRequest request{"g", file, file.string(), mime, std::nullopt, file.filename().string()};
  const long idle = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the present size
  if (status_kib("VmHWM") > idle + 1024) {
    std::fprintf(stderr, "the peak resident size cannot be reset here (/proc/self/clear_refs)\n");
    return 1;
  }
  auto sent = app::run_send_pipeline(*account.state, request, nullptr);
  if (!sent) {
    std::fprintf(stderr, "the send failed: %s\n", sent.error().c_str());
    return 1;
  }
  std::printf("%ld %ld\n", idle, status_kib("VmHWM"));
  return 0;
}

struct Peak {
  long idle_kib = 0;
  long peak_kib = 0;
};

// Runs this program's `--measure` on the file and reads its two figures.
std::optional<Peak> measured_send(const fs::path& file, const std::string& mime, const fs::path& folder) {
  const fs::path accounts = folder / "account";
  fs::remove_all(accounts);
  const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --measure " + file.string() + " " + mime +
                              " " + accounts.string();
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  Peak peak;
  const int read = std::fscanf(child, "%ld %ld", &peak.idle_kib, &peak.peak_kib);
  const int status = pclose(child);
  fs::remove_all(accounts);
  if (read != 2 || status != 0) return std::nullopt;
  return peak;
}

// The peak resident size of `openssl enc -chacha20` over the file, in KiB.
long reference_peak_kib(const fs::path& file, const fs::path& folder) {
  const fs::path sealed = folder / "sealed";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("openssl", "openssl", "enc", "-chacha20", "-K", std::string(64, '1').c_str(), "-iv",
           std::string(32, '2').c_str(), "-in", file.c_str(), "-out", sealed.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "openssl enc -chacha20 failed\n");
    std::exit(1);
  }
  fs::remove(sealed);
  return usage.ru_maxrss;
}

void row(const char* measure, const fs::path& file, const std::string& mime, const fs::path& folder) {
  const auto peak = measured_send(file, mime, folder);
  if (!peak) {
    std::fprintf(stderr, "%s: the measured send failed\n", measure);
    std::exit(1);
  }
  const double mib = 1024.0;
  const double above = static_cast<double>(peak->peak_kib - peak->idle_kib) / mib;
  const double reference = static_cast<double>(reference_peak_kib(file, folder)) / mib;
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.1f MiB above idle (idle %.1f MiB) for %.0f MiB; openssl %.1f MiB", above,
                static_cast<double>(peak->idle_kib) / mib, static_cast<double>(fs::file_size(file)) / (1 << 20),
                reference);
  std::printf("%s: %s\n", measure, figures);
  corvetail::bench::summary_row("media_send_memory", measure, "openssl enc -chacha20 (peak resident size)",
                                above > 0 ? reference / above : 0, figures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3], argv[4]);
  const fs::path folder = fs::temp_directory_path() / ("corvetail-bench-send-memory-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path video_200 = folder / "video_200.mp4", video_1g = folder / "video_1g.mp4", data = folder / "data.bin";
  run(make_video_command(42) + video_200.string());
  run(make_video_command(215) + video_1g.string());
  run("head -c 1073741824 /dev/urandom > " + data.string());
  row("send a 200 MiB video", video_200, "video/mp4", folder);
  row("send a 1 GiB video", video_1g, "video/mp4", folder);
  row("send a 1 GiB file", data, "application/octet-stream", folder);
  fs::remove_all(folder);
  return 0;
}
