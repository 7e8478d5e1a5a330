// HLS plans and fast-start of a 200 MiB H.264/AAC video (made at start by ffmpeg in tmpfs),
// each beside ffmpeg's own tool doing the same work in the same run:
//   - build_hls_plan (init, segments and their hashes, playlist, all in memory) against
//     `ffmpeg -c copy -f hls -hls_segment_type fmp4 -hls_time 4` writing into tmpfs;
//   - faststart_mp4 of the file read into memory against `qt-faststart`, tmpfs to tmpfs.
// The summary gives each ratio as the reference's time over ours (above 1: faster than ffmpeg).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/media/faststart.hpp"
#include "core/media/hls_plan.hpp"

namespace {

using corvetail::Bytes;
namespace core = corvetail::core;
namespace fs = std::filesystem;

// 720p at 20 Mbit/s for 116 s: about 200 MiB, a keyframe every second, moov behind the mdat.
const char* const kMakeVideo =
    "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 116 -c:v libx264 -preset ultrafast -b:v 20M -minrate 20M -maxrate 20M -bufsize 4M -pix_fmt yuv420p "
    "-g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 128k ";

struct Workspace {
  fs::path folder;
  fs::path video;
  Bytes bytes;

  Workspace() {
    folder = fs::path("/dev/shm") / ("corvetail-bench-hls-" + std::to_string(getpid()));
    fs::create_directories(folder);
    video = folder / "video.mp4";
    if (std::system((std::string(kMakeVideo) + video.string()).c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg could not make the benchmark's video (install Debian's ffmpeg)\n");
      std::exit(1);
    }
    std::ifstream in(video, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ~Workspace() { fs::remove_all(folder); }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

void BM_BuildHlsPlan(benchmark::State& state) {
  const Bytes& file = workspace().bytes;
  for (auto _ : state) {
    auto plan = core::build_hls_plan(file);
    if (!plan) state.SkipWithError(plan.error().message.c_str());
    benchmark::DoNotOptimize(plan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_BuildHlsPlan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FfmpegHlsReference(benchmark::State& state) {
  const Workspace& w = workspace();
  const fs::path out = w.folder / "hls";
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    run("ffmpeg -v error -y -i " + w.video.string() + " -c copy -f hls -hls_segment_type fmp4 -hls_time 4 "
        "-hls_playlist_type vod -hls_fmp4_init_filename init.mp4 -hls_segment_filename " + (out / "seg_%d.m4s").string() +
        " " + (out / "playlist.m3u8").string());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes.size()));
}
BENCHMARK(BM_FfmpegHlsReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Faststart(benchmark::State& state) {
  const Bytes& file = workspace().bytes;
  spdlog::set_level(spdlog::level::warn);  // one info line per call would measure the console
  // The copy stands for reading the file, into one buffer kept across iterations as qt-faststart
  // keeps its own: a fresh 200 MiB allocation would measure the kernel's first touch of its pages.
  Bytes buffer;
  buffer.reserve(file.size());
  for (auto _ : state) {
    buffer.assign(file.begin(), file.end());
    buffer = core::faststart_mp4(std::move(buffer));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Faststart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_QtFaststartReference(benchmark::State& state) {
  const Workspace& w = workspace();
  const std::string command =
      "qt-faststart " + w.video.string() + " " + (w.folder / "fast.mp4").string() + " >/dev/null";
  for (auto _ : state) run(command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes.size()));
}
BENCHMARK(BM_QtFaststartReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void summary(const corvetail::bench::BenchTimes& times) {
  const auto row = [&](const char* ours, const char* reference, const char* measure, const char* reference_name) {
    const auto a = times.find(ours), b = times.find(reference);
    if (a == times.end() || b == times.end() || a->second <= 0) return;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.0f ms vs %.0f ms, %.0f MiB", a->second, b->second,
                  static_cast<double>(workspace().bytes.size()) / (1 << 20));
    std::printf("%s: %s, ratio %.2f\n", measure, figures, b->second / a->second);
    corvetail::bench::summary_row("hls_plan", measure, reference_name, b->second / a->second, figures);
  };
  row("BM_BuildHlsPlan/min_time:3.000/real_time", "BM_FfmpegHlsReference/min_time:3.000/real_time",
      "HLS plan of a 200 MiB video", "ffmpeg -f hls fmp4");
  row("BM_Faststart/min_time:3.000/real_time", "BM_QtFaststartReference/min_time:3.000/real_time",
      "fast-start of a 200 MiB video", "qt-faststart");
}

}  // namespace

int main(int argc, char** argv) { return corvetail::bench::run_with_ratios(argc, argv, summary); }
