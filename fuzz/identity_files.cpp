// Fuzzes the decoders of the account's identity files: recovery phrases (typed and stored),
// sealed blobs, the phrase, key, device-key and profile files as read from a folder, and
// peer ids inside JSON. The first byte picks the decoder; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/identity/bip39.hpp"
#include "core/identity/device_key.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/identity/profile_file.hpp"
#include "core/platform/data_protection.hpp"

using namespace corvetail;
using namespace corvetail::core;

namespace {

// The folder is made on the first call and reused for the life of the process, so what one input
// leaves on disk is still there for the next.
const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-identity-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

const DataProtection& protection() {
  static const DataProtection instance(scratch_folder() / "user-keys");
  return instance;
}

void write_file(const std::filesystem::path& path, ByteView content) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
  // before a reader opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

void fuzz_phrase(std::string_view text) {
  (void)normalize_seed_phrase(text);
  if (auto entropy = bip39_parse(text)) {
    // Entropy a phrase gives must give that phrase's entropy back.
    if (bip39_parse(bip39_phrase_from_entropy(*entropy)).value() != *entropy) std::abort();
  }
}

void fuzz_blob(ByteView input) {
  (void)protection().unprotect(input);
  // Whatever the bytes, sealing must succeed and opening must give them back, the empty input
  // included.
  auto sealed = protection().protect(input).value();
  if (protection().unprotect(sealed).value() != Bytes(input.begin(), input.end())) std::abort();
}

void fuzz_folder_files(ByteView input) {
  const auto folder = scratch_folder() / "account";
  std::filesystem::create_directories(folder);
  // All four files get the same bytes, and truncation clears what the previous input wrote under
  // these names.
  for (const char* name : {kIdentityPhraseFile, kIdentityKeyFile, kDeviceKeyFile, kProfileFile}) {
    write_file(folder / name, input);
  }
  (void)read_identity_phrase(folder, protection());
  (void)read_identity_key(folder, protection());
  (void)read_device_key(folder, p2p::Keypair::generate_ed25519(), protection());
  (void)load_profile(folder, input);
}

void fuzz_json_peer_id(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;
  if (auto peer = peer_id_from_json(value)) {
    if (peer_id_from_json(nlohmann::json(peer->to_base58())).value() != *peer) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The size check above keeps size - 1 from wrapping; a one-byte input gives an empty view.
  const ByteView input(data + 1, size - 1);
  // A first byte of 0x06 gives 6 % 4 = 2, the folder files. Renumbering the cases would change
  // what saved inputs exercise.
  switch (data[0] % 4) {
    case 0: fuzz_phrase(as_text(input)); break;
    case 1: fuzz_blob(input); break;
    case 2: fuzz_folder_files(input); break;
    case 3: fuzz_json_peer_id(as_text(input)); break;
  }
  return 0;
}
