// The send pipeline (read, fast-start, seal, store, thumbnails, sealed HLS pieces, message)
// over a 200 MiB H.264/AAC video and a 24-megapixel JPEG, made at start by ffmpeg in tmpfs,
// with the network left out (publications find no outlet). Beside each, in the same run, the
// reference does the same bytes' basic work with the system's tools: `cp`, `openssl dgst
// -sha256` and `openssl enc -chacha20`, one after the other, tmpfs to tmpfs. Every pass of ours
// starts from an empty account (a store and media folder of its own), so nothing is found
// already stored. The summary gives the reference's time over ours (1.0: as fast as the tools).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/media_send/send_pipeline.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/send_account.hpp"
#include "bench/summary.hpp"

namespace {

namespace app = corvetail::app;
namespace core = corvetail::core;
namespace fs = std::filesystem;

// 720p at 20 Mbit/s for 116 s: about 200 MiB, a keyframe every second, moov behind the mdat.
const char* const kMakeVideo =
    "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 116 -c:v libx264 -preset ultrafast -b:v 20M -minrate 20M -maxrate 20M -bufsize 4M -pix_fmt yuv420p "
    "-g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 128k ";
// 6000 x 4000 pixels.
const char* const kMakePhoto = "ffmpeg -v error -y -f lavfi -i testsrc2=size=6000x4000 -frames:v 1 -q:v 2 ";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed (install Debian's ffmpeg and openssl): %s\n", command.c_str());
    std::exit(1);
  }
}

struct Workspace {
  fs::path folder = fs::path("/dev/shm") / ("corvetail-bench-send-" + std::to_string(getpid()));
  fs::path video = folder / "video.mp4";
  fs::path photo = folder / "photo.jpg";

  Workspace() {
    fs::create_directories(folder);
    run(std::string(kMakeVideo) + video.string());
    run(std::string(kMakePhoto) + photo.string());
  }
  ~Workspace() { fs::remove_all(folder); }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void send_through_pipeline(benchmark::State& state, const fs::path& file, const std::string& mime) {
  spdlog::set_level(spdlog::level::warn);
  const fs::path accounts = workspace().folder / "accounts";
  int pass = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(accounts);
    corvetail::bench::SendAccount account(accounts / std::to_string(pass++));
    app::MediaSendRequest request{"g", file, file.string(), mime, std::nullopt, file.filename().string()};
    state.ResumeTiming();
    auto sent = app::run_send_pipeline(*account.state, request, nullptr);
    if (!sent) state.SkipWithError(sent.error().c_str());
    benchmark::DoNotOptimize(sent);
  }
  fs::remove_all(accounts);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void reference_tools(benchmark::State& state, const fs::path& file) {
  const fs::path copy = workspace().folder / "copy";
  const fs::path sealed = workspace().folder / "sealed";
  const std::string command = "cp " + file.string() + " " + copy.string() + " && openssl dgst -sha256 " +
                              file.string() + " >/dev/null && openssl enc -chacha20 -K " + std::string(64, '1') +
                              " -iv " + std::string(32, '2') + " -in " + file.string() + " -out " + sealed.string();
  for (auto _ : state) run(command);
  fs::remove(copy);
  fs::remove(sealed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_SendVideo(benchmark::State& state) { send_through_pipeline(state, workspace().video, "video/mp4"); }
BENCHMARK(BM_SendVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
void BM_VideoToolsReference(benchmark::State& state) { reference_tools(state, workspace().video); }
BENCHMARK(BM_VideoToolsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
void BM_SendPhoto(benchmark::State& state) { send_through_pipeline(state, workspace().photo, "image/jpeg"); }
BENCHMARK(BM_SendPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
void BM_PhotoToolsReference(benchmark::State& state) { reference_tools(state, workspace().photo); }
BENCHMARK(BM_PhotoToolsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void summary(const corvetail::bench::BenchTimes& times) {
  const auto row = [&](const char* ours, const char* reference, const char* measure, const fs::path& file) {
    const auto a = times.find(std::string(ours) + "/min_time:3.000/real_time");
    const auto b = times.find(std::string(reference) + "/min_time:3.000/real_time");
    if (a == times.end() || b == times.end() || a->second <= 0) return;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.0f ms vs %.0f ms, %.1f MiB", a->second, b->second,
                  static_cast<double>(fs::file_size(file)) / (1 << 20));
    std::printf("%s: %s, ratio %.2f\n", measure, figures, b->second / a->second);
    corvetail::bench::summary_row("media_send", measure, "cp + openssl dgst -sha256 + openssl enc -chacha20",
                                  b->second / a->second, figures);
  };
  row("BM_SendVideo", "BM_VideoToolsReference", "send a 200 MiB video", workspace().video);
  row("BM_SendPhoto", "BM_PhotoToolsReference", "send a 24-megapixel photo", workspace().photo);
}

}  // namespace

int main(int argc, char** argv) { return corvetail::bench::run_with_ratios(argc, argv, summary); }
