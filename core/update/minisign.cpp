/*
 * Parses minisign keys and signatures from text and checks a file's signature while its bytes
 * stream through. Both parsers cut the text into lines, check the comment prefixes, decode
 * fixed-size base64 fields and copy slices of them into arrays. `start` takes the two parsed
 * values and opens a BLAKE2b digest, `update` feeds it the file in order, and `finish` closes it
 * and checks both signatures with the same key. Only a successful `finish` says anything about the
 * file.
 */
#include "core/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/util/standard_base64.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final line break adds no empty line:
// "a\nb\n" gives two lines, while "a\n\nb" gives three with an empty one between.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The base64 line decoded, of exactly `size` bytes.
Result<Bytes> fixed_field(std::string_view line, std::size_t size, std::string_view name) {
  auto bytes = standard_base64_decode(line);
  if (!bytes) return fail(std::string(name) + " no es base64");
  // The parsers read fixed offsets without further checks, so the exact size is settled here.
  if (bytes->size() != size) {
    return fail(std::string(name) + ": " + std::to_string(bytes->size()) + " bytes, se esperaban " +
                std::to_string(size));
  }
  return bytes;
}

// Needs `offset` + N to be within `from`; the callers' offsets fit the sizes `fixed_field` has
// enforced.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const Bytes& from, std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = text_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("falta el comentario no fiable");
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  // Lines after the second are ignored.
  auto bytes = fixed_field(lines[1], 42, "la llave");
  if (!bytes) return tl::unexpected(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("algoritmo de llave desconocido");
  MinisignPublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = text_lines(text);
  if (lines.size() < 4) return fail("faltan líneas");
  if (!lines[0].starts_with(kUntrusted)) return fail("falta el comentario no fiable");
  if (!lines[2].starts_with(kTrusted)) return fail("falta el comentario de confianza");
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  auto bytes = fixed_field(lines[1], 74, "la firma");
  if (!bytes) return tl::unexpected(bytes.error());
  auto global = fixed_field(lines[3], 64, "la firma global");
  if (!global) return tl::unexpected(global.error());
  MinisignSignature signature;
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'D' && (*bytes)[1] != 'd')) return fail("algoritmo de firma desconocido");
  signature.prehashed = (*bytes)[1] == 'D';
  copy_into(signature.key_id, *bytes, 2);
  copy_into(signature.signature, *bytes, 10);
  // The prefix is cut off because the global signature covers the comment's text alone; keeping it
  // would make the second check in `finish` fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

// Holds its own copies of key and signature, so the arguments of `start` need not outlive the
// stream.
struct MinisignStream::State {
  MinisignPublicKey key;
  MinisignSignature signature;
  crypto_generichash_state digest;
};

// These members are defined here, where `State` is complete, because destroying a `unique_ptr`
// needs the full type and the header only declares it.
MinisignStream::MinisignStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
MinisignStream::MinisignStream(MinisignStream&&) noexcept = default;
MinisignStream& MinisignStream::operator=(MinisignStream&&) noexcept = default;
MinisignStream::~MinisignStream() = default;

Result<MinisignStream> MinisignStream::start(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) return fail("la firma es de otra llave");
  // A signature over the file itself needs the whole file at once.
  if (!signature.prehashed) return fail("la firma no es del resumen del archivo");
  auto state = std::make_unique<State>(State{key, signature, {}});
  // No key is used, and the 64-byte length set here must be the one asked for in `finish`.
  crypto_generichash_init(&state->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
  return MinisignStream(std::move(state));
}

void MinisignStream::update(ByteView bytes) { crypto_generichash_update(&state_->digest, bytes.data(), bytes.size()); }

// Call once, after the last `update`: finalizing uses up the digest state.
Result<void> MinisignStream::finish() {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->digest, digest.data(), digest.size());
  const auto& signature = state_->signature;
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), state_->key.key.data()) !=
      0) {
    return fail("la firma no es de este archivo");
  }
  // Rebuilds the message of the global signature: the 64 raw signature bytes, then the comment's
  // text.
  Bytes signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  state_->key.key.data()) != 0) {
    return fail("el comentario de confianza no está firmado");
  }
  return {};
}

}  // namespace corvetail::core
