// The release manifest's phone entry, and the order of semantic versions.
#include "core/update/update_manifest.hpp"

#include <gtest/gtest.h>

#include "core/update/semantic_version.hpp"

namespace corvetail::core {
namespace {

std::string phone_entry(std::string_view fields) {
  return std::string(R"({"version":"1.4.0","notes":"x","platforms":{"linux-x86_64":{},"android-aarch64":{)") +
         std::string(fields) + "}}}";
}

TEST(UpdateManifest, ThePhoneEntryOrTheFirstFault) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string failure;  ///< empty: parsed
    bool offered = false;
  };
  const std::vector<Case> cases = {
      {"an entry", phone_entry(R"("url":"https://x.example/a.apk","signature":"c2ln")"), "", true},
      {"no platforms", R"({"version":"1.4.0"})", "", false},
      {"platforms not an object", R"({"version":"1.4.0","platforms":[]})", "", false},
      {"no phone entry", R"({"version":"1.4.0","platforms":{"linux-x86_64":{}}})", "", false},
      {"not JSON", "{version", "manifiesto ilegible: ", false},
      {"version a number", R"({"version":7})", "el manifiesto no trae versión", false},
      {"no version", R"({"platforms":{}})", "el manifiesto no trae versión", false},
      {"entry not an object", R"({"version":"1","platforms":{"android-aarch64":3}})",
       "la entrada de Android no trae url", false},
      {"no url", phone_entry(R"("signature":"c2ln")"), "la entrada de Android no trae url", false},
      {"no signature", phone_entry(R"("url":"https://x")"), "la entrada de Android no trae firma", false},
      {"plain http", phone_entry(R"("url":"http://x.example/a.apk","signature":"c2ln")"), "la url del APK no es https",
       false},
      {"scheme in capitals", phone_entry(R"("url":"HTTPS://x.example/a.apk","signature":"c2ln")"),
       "la url del APK no es https", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_update_manifest(c.manifest);
    if (!c.failure.empty()) {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_TRUE(parsed.error().message.starts_with(c.failure)) << c.name << ": " << parsed.error().message;
      continue;
    }
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    ASSERT_EQ(parsed->has_value(), c.offered) << c.name;
    if (c.offered) {
      EXPECT_EQ(**parsed, (AndroidRelease{"1.4.0", "https://x.example/a.apk", "c2ln"}));
    }
  }
}

TEST(UpdateManifest, ThePackageIsKeptUnderTheTemporaryFolder) {
  EXPECT_EQ(apk_download_path("1.4.0-rc.1"),
            std::filesystem::temp_directory_path() / "update" / "Corvetail-1.4.0-rc.1.apk");
}

TEST(SemanticVersion, NewerByPrecedence) {
  struct Case {
    const char* installed;
    const char* candidate;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", false},          {"1.2.3", "1.2.4", true},
      {"1.2.3", "1.2.3-beta", false},     {"1.2.3-beta", "1.2.3", true},
      {"1.2.3", "1.10.0", true},          {"2.0.0", "1.99.99", false},
      {"1.0.0-alpha", "1.0.0-alpha.1", true}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true}, {"1.0.0-rc.1", "1.0.0-beta.11", false},
      {"1.0.0", "1.0.0+build.2", true},   {"1.0.0+build.2", "1.0.0+build.10", true},
      {"9.9.9", "10.0.0", true},
  };
  for (const auto& c : cases) {
    const auto newer = is_newer_version(c.installed, c.candidate);
    ASSERT_TRUE(newer) << c.installed << " → " << c.candidate << ": " << newer.error().message;
    EXPECT_EQ(*newer, c.newer) << c.installed << " → " << c.candidate;
  }
}

TEST(SemanticVersion, TextsOutsideTheGrammarFailNamingThemselves) {
  for (const char* text : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3",
                           "1.2.3-é", "99999999999999999999.0.0", ""}) {
    const auto installed = is_newer_version(text, "1.0.0");
    ASSERT_FALSE(installed) << text;
    EXPECT_TRUE(installed.error().message.starts_with(std::string("versión «") + text + "»: ")) << installed.error().message;
    const auto candidate = is_newer_version("1.0.0", text);
    ASSERT_FALSE(candidate) << text;
    EXPECT_TRUE(candidate.error().message.starts_with(std::string("versión «") + text + "»: "));
  }
  EXPECT_TRUE(is_newer_version("1.0.0-0.3.7", "1.0.0-x-y-z.--").has_value()) << "hyphens and a zero are identifiers";
}

}  // namespace
}  // namespace corvetail::core
