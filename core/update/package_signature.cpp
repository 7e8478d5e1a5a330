/*
 * Checks a package file against a signature, with key and signature both arriving as base64 of
 * minisign texts. Each is trimmed, decoded, tested for UTF-8 and parsed, and the pair then opens a
 * `MinisignStream`. The file is read block by block into that stream, whose `finish` gives the
 * verdict. Every step returns at its first fault with a prefix telling which stage failed.
 */
#include "core/update/package_signature.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/store/settings.hpp"
#include "core/update/minisign.hpp"
#include "core/util/standard_base64.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kReadBuffer = 1'048'576;

// The UTF-8 forms of Unicode's White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One white space character less at either end; false when neither end has one.
bool trim_one(std::string_view& text) {
  // An emptied text ends the trimming, and `front` and `back` below need at least one character.
  if (text.empty()) return false;
  if (ascii_space(text.front())) return text.remove_prefix(1), true;
  if (ascii_space(text.back())) return text.remove_suffix(1), true;
  for (const auto space : kWideSpaces) {
    // A wide space goes as a whole, two or three bytes at once, so the rest never starts or ends
    // inside one.
    if (text.starts_with(space)) return text.remove_prefix(space.size()), true;
    if (text.ends_with(space)) return text.remove_suffix(space.size()), true;
  }
  return false;
}

// Each round shortens the text by one character, so the loop ends. White space inside the text
// stays and is left to the decoder.
std::string_view trim_white_space(std::string_view text) {
  while (trim_one(text)) {
  }
  return text;
}

struct FileCloser {
  // `unique_ptr` does not call its deleter on null, so a failed `fopen` never reaches `fclose`.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> updater_public_key(SqliteStore& store) {
  auto key = get_config(store, kUpdaterPubkeySetting);
  if (!key || !*key) return fail("signature-invalid: la app no lleva llave pública de publicación");
  return **key;
}

Result<std::string> decode_base64_text(std::string_view name, std::string_view text) {
  auto bytes = standard_base64_decode(trim_white_space(text));
  if (!bytes) return fail(fmt::format("{} no es base64: {}", name, bytes.error().message));
  if (!is_utf8(ByteView(*bytes))) return fail(fmt::format("{} no es texto: no es UTF-8 válido", name));
  return std::string(bytes->begin(), bytes->end());
}

Result<void> check_apk_signature(const std::filesystem::path& path, std::string_view public_key,
                                 std::string_view signature) {
  auto key_text = decode_base64_text("la llave pública", public_key);
  if (!key_text) return tl::unexpected(key_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return fail("llave pública inválida: " + key.error().message);
  auto signature_text = decode_base64_text("la firma", signature);
  if (!signature_text) return tl::unexpected(signature_text.error());
  auto parsed = parse_minisign_signature(*signature_text);
  if (!parsed) return fail("firma inválida: " + parsed.error().message);
  // Key, signature and their match are settled before the file is opened, so a bad pair costs no
  // reading.
  auto stream = MinisignStream::start(*key, *parsed);
  if (!stream) return fail("firma no admitida: " + stream.error().message);

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(std::string("abriendo el APK: ") + std::strerror(errno));
  std::vector<std::uint8_t> buffer(kReadBuffer);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got > 0) stream->update(ByteView(buffer.data(), got));
    // `fread` comes back short only at the end or on an error, and `ferror` tells which. A file of
    // exactly 2,097,152 bytes takes two full reads and a third that returns 0.
    if (got < buffer.size()) {
      // Without this test a read error would pass for the end of the file and be reported as a
      // signature mismatch.
      if (std::ferror(file.get())) return fail(std::string("leyendo el APK: ") + std::strerror(errno));
      break;
    }
  }
  if (auto checked = stream->finish(); !checked) return fail("la firma no corresponde al APK: " + checked.error().message);
  return {};
}

}  // namespace corvetail::core
