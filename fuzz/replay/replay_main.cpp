// Runs a fuzz target as a plain program over its seed corpus, so that `make test` builds every
// target with the ordinary compiler and replays the inputs that once mattered: an input that
// crashed a decoder stays in the corpus and keeps the fix in place.
//
//   replay_records fuzz/corpus/records        # every file in the folder, one call each
// Fails when a folder is missing or holds no input, so a lost corpus cannot pass unnoticed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <corpus folder>...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path folder = argv[i];
    std::error_code error;
    std::vector<std::filesystem::path> inputs;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file()) inputs.push_back(it->path());
    }
    if (error || inputs.empty()) {
      std::cerr << "no seed inputs in " << folder << (error ? ": " + error.message() : "") << '\n';
      return 1;
    }
    for (const auto& input : inputs) {
      const auto bytes = read_file(input);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::cout << "replayed " << inputs.size() << " inputs from " << folder << '\n';
  }
  return 0;
}
