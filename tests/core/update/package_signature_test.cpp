// An update package checked against signatures made by minisign itself (`minisign -G -W`,
// `minisign -S`, `minisign -S -l`) in a folder of the test's own: good, tampered, an empty
// file, another key, the legacy kind, a forged trusted comment; the publishing key's setting.
#include "core/update/package_signature.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/store/settings.hpp"
#include "core/util/standard_base64.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string stored(std::string_view text) { return standard_base64(as_bytes(text)); }

class PackageSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0)
        << "minisign is missing: scripts/install-deps installs it (Debian package minisign)";
    for (const char* key : {"a", "b"}) {
      ASSERT_TRUE(run_quietly("minisign -G -W -p " + key_path(key, ".pub") + " -s " + key_path(key, ".key"))) << key;
    }
    write(package_, std::string(3'000'000, 'p') + "fin");  // more than one read buffer
    write(empty_, "");
  }

  std::string key_path(std::string_view name, std::string_view suffix) const {
    return (folder_.path() / (std::string(name) + std::string(suffix))).string();
  }
  static bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  /// minisign's signature of `file` with key `key`, as stored (base64 of the file's text).
  std::string sign(const fs::path& file, std::string_view key, std::string_view flags = "") {
    const auto out = folder_.path() / (file.filename().string() + std::string(key) + ".minisig");
    EXPECT_TRUE(run_quietly("minisign -S " + std::string(flags) + " -s " + key_path(key, ".key") + " -x " + out.string() +
                    " -t 'Corvetail 1.4.0' -m " + file.string()));
    return stored(file_text(out));
  }
  std::string public_key(std::string_view key) const { return stored(file_text(key_path(key, ".pub"))); }

  std::string check(const fs::path& file, const std::string& key, const std::string& signature) const {
    const auto checked = check_apk_signature(file, key, signature);
    return checked ? "" : checked.error().message;
  }

  corvetail::testing::TempFolder folder_;
  const fs::path package_ = folder_.path() / "package.apk";
  const fs::path empty_ = folder_.path() / "empty.apk";
};

TEST_F(PackageSignatureTest, OnlyTheSignedFileUnderItsKeyIsAccepted) {
  const auto key = public_key("a");
  const auto signature = sign(package_, "a");
  EXPECT_EQ(check(package_, key, signature), "");
  EXPECT_EQ(check(package_, "\n  " + key + " \r\n", "\t" + signature + "\n"), "") << "blanks around are ignored";
  EXPECT_EQ(check(empty_, key, sign(empty_, "a")), "");

  const auto tampered = folder_.path() / "tampered.apk";
  write(tampered, std::string(3'000'000, 'p') + "fim");
  EXPECT_TRUE(check(tampered, key, signature).starts_with("la firma no corresponde al APK: "));
  EXPECT_TRUE(check(empty_, key, signature).starts_with("la firma no corresponde al APK: "));

  // Another key and the legacy kind are refused before the file is opened.
  const auto missing = folder_.path() / "absent.apk";
  EXPECT_TRUE(check(missing, key, sign(package_, "b")).starts_with("firma no admitida: "));
  EXPECT_TRUE(check(missing, key, sign(package_, "a", "-l")).starts_with("firma no admitida: "));
  EXPECT_TRUE(check(missing, key, signature).starts_with("abriendo el APK: "));
}

TEST_F(PackageSignatureTest, AForgedTrustedCommentIsRefused) {
  const auto signed_text = [&] {
    const auto decoded = standard_base64_decode(sign(package_, "a"));
    return std::string(decoded->begin(), decoded->end());
  }();
  const auto at = signed_text.find("Corvetail 1.4.0");
  ASSERT_NE(at, std::string::npos);
  auto forged = signed_text;
  forged.replace(at, 15, "Corvetail 9.9.9");
  EXPECT_TRUE(check(package_, public_key("a"), stored(forged)).starts_with("la firma no corresponde al APK: "));
}

TEST_F(PackageSignatureTest, KeysAndSignaturesThatAreNotTheirFormats) {
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    const char* failure;
  };
  const auto key = public_key("a");
  const auto signature = sign(package_, "a");
  const std::vector<Case> cases = {
      {"key not base64", "llave*", signature, "la llave pública no es base64: "},
      {"key not text", standard_base64(Bytes{0xff, 0xfe}), signature, "la llave pública no es texto: "},
      {"key not a minisign key", stored("untrusted comment: x\nAAAA\n"), signature, "llave pública inválida: "},
      {"signature not base64", key, "firma!", "la firma no es base64: "},
      {"signature not text", key, standard_base64(Bytes{0xc3}), "la firma no es texto: "},
      {"signature not a minisign signature", key, stored("untrusted comment: x\n"), "firma inválida: "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(check(package_, c.key, c.signature).starts_with(c.failure)) << c.name << ": "
                                                                            << check(package_, c.key, c.signature);
  }
}

TEST(UpdaterPublicKey, ComesOnlyFromTheSetting) {
  corvetail::testing::TempFolder folder;
  auto store = open_store(folder.path() / "db");
  ASSERT_TRUE(store);
  const auto missing = updater_public_key(**store);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "signature-invalid: la app no lleva llave pública de publicación");
  ASSERT_TRUE(set_config(**store, "updater:pubkey", "UldR"));
  const auto stored_key = updater_public_key(**store);
  ASSERT_TRUE(stored_key);
  EXPECT_EQ(*stored_key, "UldR");
}

}  // namespace
}  // namespace corvetail::core
