// Log lines per second through the file logger with the cleaning in front of it, beside the
// same file logger fed the same lines directly. The lines are the node's own kinds (tags, peer
// ids, content ids, addresses, a deep link with its key, inline data), most with nothing to
// hide, as a real log is. The last line gives our rate as a share of the plain one (aim: >= 0.7).
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/program/redacting_logger.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLines = {
    "[NET] Conectado a 12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm por /ip4/192.168.1.20/tcp/4001",
    "[GOSSIP] Mensaje 0f8fad5b-d9cb-469f-a165-70867728950e del grupo 5d41402abc4b2a76b9719d911017c592 guardado",
    "[MEDIA] 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 completo (3482112 bytes)",
    "[HEALTH] Updated health for 120 CIDs (connected peers: 14)",
    "[DIGEST] Respondiendo a 12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm: 2 grupo(s) con media nueva",
    "[INVITE] Enlace corvetail://join/5d41402abc4b2a76b9719d911017c592?k=0a1b2c3d4e5f60718293a4b5c6d7e8f9 aceptado",
    "[MEDIA-SERVER] GET http://127.0.0.1:38211/4f1b2b0b822cd15d6c15b0f00a08/media/9f86d081884c7d65 206",
    "[JS] miniatura data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8U",
    "[NOSTR] Relay wss://relay.example.org conectado; 3 anuncios publicados",
    "[SMART-PIN] Sent 6 pin requests (3 CIDs x 2 nerves)",
};

fs::path log_file(const std::string& name) { return fs::temp_directory_path() / ("corvetail-bench-" + name + ".log"); }

std::shared_ptr<spdlog::logger> file_logger(const std::string& name) {
  const auto file = log_file(name);
  fs::remove(file);
  auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true));
  logger->set_level(spdlog::level::trace);
  return logger;
}

void run(benchmark::State& state, spdlog::logger& logger) {
  std::size_t next = 0;
  for (auto _ : state) {
    logger.info("{}", kLines[next]);
    next = (next + 1) % kLines.size();
  }
  logger.flush();
  state.SetItemsProcessed(state.iterations());
}

void BM_Cleaned(benchmark::State& state) {
  static const auto logger = corvetail::app::redacting_logger("cleaned", file_logger("cleaned"));
  logger->set_level(spdlog::level::trace);
  run(state, *logger);
}
BENCHMARK(BM_Cleaned);

void BM_Plain(benchmark::State& state) {
  static const auto logger = file_logger("plain");
  run(state, *logger);
}
BENCHMARK(BM_Plain);

}  // namespace

int main(int argc, char** argv) {
  const int status = corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto ours = times.find("BM_Cleaned");
    const auto reference = times.find("BM_Plain");
    if (ours == times.end() || reference == times.end() || ours->second <= 0) return;
    const double ratio = reference->second / ours->second;
    std::cout << "Log lines through the file logger: cleaned rate / plain rate = " << ratio << "x (aim: >= 0.7); "
              << 1e9 / ours->second << " lines/s cleaned, " << 1e9 / reference->second << " lines/s plain\n";
    corvetail::bench::summary_row("log_redaction", "lines/s through the file logger", "same logger uncleaned", ratio,
                                  std::to_string(static_cast<long>(1e9 / ours->second)) + " vs " +
                                      std::to_string(static_cast<long>(1e9 / reference->second)) + " lines/s");
  });
  // Each run writes some hundred megabytes of log lines: they go with the run.
  std::error_code ignored;
  for (const char* name : {"cleaned", "plain"}) fs::remove(log_file(name), ignored);
  return status;
}
