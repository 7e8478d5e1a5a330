// Who takes a start of the program on its page port, what the key alone opens, which page the
// next start on the port follows, and how that record is kept.
#include "app/shell/browser/page_trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/platform/atomic_file.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint16_t kTrustPort = 41597;
constexpr const char* kTakenText = "Otra página tomó ya este arranque del programa";
// Claims, hellos and heartbeats in these tests share this one nonce, so a test can recompute the
// proof it expects in an answer.
const std::string kClaimNonce(64, 'e');

SecretBytes filled(unsigned char fill) {
  SecretBytes bytes{};
  bytes.fill(fill);
  return bytes;
}

// A start's id: 64 hex digits, different for each `n`.
std::string start_id(int n) {
  // Eight hex digits and the closing null. With the 56 zeros before them they make 64 characters:
  // start_id(100) ends in 00000064.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(n));
  return std::string(56, '0') + digits;
}

// One start of the program on a port, and what a page would send it.
struct TrustedStart {
  explicit TrustedStart(PageTrustStart start)
      : key(start.launch_key), proofs(start.port, start.start), trust(std::move(start)) {
    // The callback holds `this`, so a TrustedStart must stay where it was built. The fixture hands
    // it out through a unique_ptr for that reason.
    trust.on_unfollowed([this] { ++told_unfollowed; });
  }

  // A claim with the key sends a proof made from the launch key, not the key, and brings the
  // credential along in hex, since the start may never have met this page.
  HttpResponse with_key(const SecretBytes& credential) {
    return trust.claim(
        nlohmann::json{{"nonce", kClaimNonce}, {"key", proofs.key_claim(key)}, {"credential", hex_of(credential)}}.dump());
  }
  // Here the credential itself is not sent, only a proof made from it. Such a claim can succeed
  // only at a start that already knows the credential, from the record or from an earlier claim.
  HttpResponse with_credential(const SecretBytes& credential) {
    return trust.claim(nlohmann::json{{"nonce", kClaimNonce}, {"page", proofs.page_claim(credential)}}.dump());
  }
  // The page hello proofs /hello shows for a nonce: whom this start knows.
  nlohmann::json pages() const { return nlohmann::json::parse(trust.hello_answer(kClaimNonce))["pages"]; }
  // JSON arrays compare in order, so the credentials must be listed in the order the start shows
  // them: the followed page first, then the taker.
  nlohmann::json hello_of(std::initializer_list<SecretBytes> credentials) const {
    auto proofs_of = nlohmann::json::array();
    for (const auto& c : credentials) proofs_of.push_back(proofs.page_hello(c, kClaimNonce));
    return proofs_of;
  }

  // Members are initialised in the order they are declared. `key` and `proofs` read the start's
  // values before `trust` takes them by move, so `trust` must stay below both.
  const SecretBytes key;
  const PageProofs proofs;
  PageTrust trust;
  int told_unfollowed = 0;
};

// How a start begins.
struct Begin {
  std::uint16_t port = kTrustPort;
  bool followed = true;  // false: a stand-in port, with no record to keep
  bool account = true;   // false: no page secret to answer
  std::filesystem::path data_root{};  // empty: the fixture's
};

class PageTrustTest : public ::testing::Test {
 protected:
  PageTrustTest() { std::filesystem::create_directories(data); }

  std::unique_ptr<TrustedStart> start(int n, Begin begin) {
    // The launch key depends on `n` too, so two starts share neither id nor key: start 1 has a key
    // of 0x11 bytes, start 2 one of 0x12 bytes.
    PageTrustStart s{filled(static_cast<unsigned char>(0x10 + n)), begin.port, start_id(n), std::nullopt, std::nullopt};
    if (begin.account) s.account_secret = account_secret;
    // The record is opened from disk for each start, so one start learns about an earlier one only
    // through what was written to the folder. When `followed` is false the optional stays empty.
    if (begin.followed) s.followed = FollowedPages::open(begin.data_root.empty() ? data : begin.data_root, protection);
    return std::make_unique<TrustedStart>(std::move(s));
  }
  std::unique_ptr<TrustedStart> start(int n) { return start(n, Begin{}); }
  // A start whose first claim, with the key, `credential` made; whether it follows that page.
  bool taken_by(int n, const SecretBytes& credential, Begin begin = {}) {
    // The start is destroyed on return, as when the program ends. What a later start knows of
    // `credential` must come from the record.
    auto at = start(n, begin);
    return granted(*at, at->with_key(credential), credential);
  }

  // The claim granted to `credential`, its answer proven to it; whether the start follows it.
  bool granted(const TrustedStart& at, const HttpResponse& answer, const SecretBytes& credential,
               bool with_secret = true) const {
    EXPECT_EQ(answer.status, 200) << answer.body;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded above and the body, which would not be JSON, is left unread.
    if (answer.status != 200) return false;
    EXPECT_EQ(answer.headers,
              (decltype(answer.headers){{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}));
    const auto body = nlohmann::json::parse(answer.body);
    const auto secret = with_secret ? hex_of(at.proofs.port_secret(account_secret)) : std::string();
    EXPECT_EQ(body.contains("secret"), with_secret);
    if (with_secret) {
      EXPECT_EQ(body["secret"], secret);
    }
    const bool follows = body.at("follows").get<bool>();
    // The proof is recomputed over the secret and the very flag the body carried. An answer whose
    // flag and proof disagree therefore fails, whichever of the two is wrong.
    EXPECT_EQ(body.at("proof"), at.proofs.claimed(credential, kClaimNonce, secret, follows));
    return follows;
  }
  static void refused_as_taken(const HttpResponse& answer) {
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, kTakenText);
  }

  // `data` and `protection` are built from `home`, so it must be declared before them.
  corvetail::testing::TempFolder home;
  std::filesystem::path data = home / "data";
  std::shared_ptr<const core::DataProtection> protection = std::make_shared<core::DataProtection>(home / "keys");
  SecretBytes account_secret = filled(0x77);
  SecretBytes ana = filled(0xA1);
  SecretBytes bea = filled(0xB2);
};

TEST_F(PageTrustTest, TheFirstClaimWithTheKeyTakesTheStartAndItsCredentialClaimsAgain) {
  auto first = start(1);
  EXPECT_EQ(first->pages(), nlohmann::json::array()) << "nobody to know at the first start on a port";
  EXPECT_TRUE(granted(*first, first->with_key(ana), ana)) << "taken unchallenged, the start follows its page";
  // Reloads and other tabs of the same browser: with the key still in the address, or without it.
  EXPECT_TRUE(granted(*first, first->with_key(ana), ana));
  // This claim works without the key because the start learned ana's credential from her first
  // one.
  EXPECT_TRUE(granted(*first, first->with_credential(ana), ana));
  EXPECT_EQ(first->pages(), first->hello_of({ana})) << "/hello proves the start knows the page that took it";
  EXPECT_TRUE(first->trust.allows(first->proofs.calls(ana)));
  EXPECT_EQ(first->told_unfollowed, 0);
}

// Once the start is taken, nobody can tell which of two pages is the person's: any other page's
// claim is refused and the start follows neither to the next one.
TEST_F(PageTrustTest, AnyOtherPageOnceTakenIsRefusedAndTheStartFollowsNobody) {
  struct Case {
    const char* what;
    bool ana_followed;  // ana took the last start on the port
    bool ana_by_key;    // ana takes this one with the key (else with her credential)
    bool bea_by_key;    // bea claims with the key (else she shows the credential this port follows)
  } cases[] = {
      {"another key claim after a key claim", false, true, true},
      {"another key claim after the followed page's claim", true, false, true},
      {"the followed page's claim after another's key claim", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    corvetail::testing::TempFolder folder;
    // Each case gets a folder of its own, so the page followed in one case is not known in the
    // next.
    const Begin here{.data_root = folder.path()};
    if (c.ana_followed) {
      ASSERT_TRUE(taken_by(1, ana, here));
    }
    // In the third case start 1 leaves bea as the followed page. Start 2 then knows her
    // credential, so her claim is a proven one that comes too late, and gets 409 where an unknown
    // page would get 403.
    if (!c.bea_by_key) {
      ASSERT_TRUE(taken_by(1, bea, here));
    }
    auto now = start(2, here);
    // The grant still says the start follows ana: nobody has contested it yet. The refused claim
    // on the next line is what changes that.
    EXPECT_TRUE(granted(*now, c.ana_by_key ? now->with_key(ana) : now->with_credential(ana), ana));
    refused_as_taken(c.bea_by_key ? now->with_key(bea) : now->with_credential(bea));
    EXPECT_EQ(now->told_unfollowed, 1) << "the page that took the start hears it";
    EXPECT_FALSE(now->trust.allows(now->proofs.calls(bea)));
    EXPECT_TRUE(now->trust.allows(now->proofs.calls(ana))) << "the start stays the taker's";
    // The status stays 200 and only the `follows` flag turns false, so ana can go on working with
    // this start while learning that the next one will not know her.
    EXPECT_FALSE(granted(*now, now->with_key(ana), ana)) << "the taker's claims now say it is not followed";
    EXPECT_FALSE(granted(*now, now->with_credential(ana), ana));
    refused_as_taken(now->with_key(bea));
    refused_as_taken(now->with_key(filled(0xC3)));
    EXPECT_EQ(now->told_unfollowed, 1) << "told once";

    // `now` is still alive here, so the record must have been cleared when the second page
    // claimed, not when the start ended.
    auto next = start(3, here);
    EXPECT_EQ(next->pages(), nlohmann::json::array()) << "the next start knows neither";
    // 403 and not 409: this start is untaken, but neither credential is in its record.
    EXPECT_EQ(next->with_credential(ana).status, 403);
    EXPECT_EQ(next->with_credential(bea).status, 403);
    EXPECT_TRUE(granted(*next, next->with_key(bea), bea)) << "the key takes it afresh";
  }
}

TEST_F(PageTrustTest, AStartTakenUnchallengedFollowsItsPageToTheNextStartOnThePort) {
  ASSERT_TRUE(taken_by(1, ana));
  for (int n = 2; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto next = start(n);
    EXPECT_EQ(next->pages(), next->hello_of({ana})) << "/hello proves the followed page";
    // Being listed in the hello is not enough. The followed page is known from the record, yet its
    // calls are refused until it has claimed this start.
    EXPECT_FALSE(next->trust.allows(next->proofs.calls(ana))) << "until it claims";
    EXPECT_TRUE(granted(*next, next->with_credential(ana), ana));
    EXPECT_TRUE(next->trust.allows(next->proofs.calls(ana)));
    // The credential and port are the same and only the start id differs, so a token is good for
    // one start and must be made anew for the next.
    EXPECT_FALSE(next->trust.allows(PageProofs(kTrustPort, start_id(n - 1)).calls(ana))) << "the last start's token";
    EXPECT_TRUE(granted(*next, next->with_key(ana), ana)) << "the same page with the key again";
  }
  // A key claim taking a start unchallenged makes its page the followed one.
  auto taken = start(4);
  // ana is followed here but has not claimed, so bea's claim with the key meets no rival. It takes
  // the start and puts bea in ana's place in the record.
  ASSERT_TRUE(granted(*taken, taken->with_key(bea), bea));
  EXPECT_EQ(taken->pages(), taken->hello_of({ana, bea})) << "the followed page and the taker";
  taken.reset();
  auto after = start(5);
  EXPECT_EQ(after->pages(), after->hello_of({bea}));
  // A port has one followed page at a time, so ana's credential went when bea's was kept.
  EXPECT_EQ(after->with_credential(ana).status, 403);

  // Each port follows its own page.
  auto elsewhere = start(6, Begin{.port = kTrustPort + 1});
  EXPECT_EQ(elsewhere->pages(), nlohmann::json::array());
  EXPECT_EQ(elsewhere->with_credential(bea).status, 403);
}

TEST_F(PageTrustTest, AStartWithNoRecordToKeepFollowsNobody) {
  // Puts ana in the ordinary record first, so the cases below can show that they neither read that
  // entry nor change it.
  ASSERT_TRUE(taken_by(1, ana));
  struct Case {
    const char* what;
    Begin begin;
  } cases[] = {
      {"a stand-in port", Begin{.followed = false}},
      {"a record that cannot be written", Begin{.data_root = home / "missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second case names a folder that was never created, so keeping the page fails. The claim
    // must still be granted, with `follows` false, since the page cannot be promised the next
    // start.
    auto stand_in = start(2, c.begin);
    EXPECT_EQ(stand_in->pages(), nlohmann::json::array());
    EXPECT_EQ(stand_in->with_credential(ana).status, 403);
    EXPECT_FALSE(granted(*stand_in, stand_in->with_key(bea), bea));
    EXPECT_FALSE(granted(*stand_in, stand_in->with_credential(bea), bea));
    // Not being followed concerns later starts only; at this one the page's calls are accepted.
    EXPECT_TRUE(stand_in->trust.allows(stand_in->proofs.calls(bea)));
  }
  auto back = start(3);
  EXPECT_EQ(back->pages(), back->hello_of({ana})) << "the page the port followed is followed still";

  // Without the account's page secret a claim answers none, and proves the empty one.
  auto keyless = start(4, Begin{.port = kTrustPort + 2, .account = false});
  EXPECT_TRUE(granted(*keyless, keyless->with_key(bea), bea, false));
}

TEST_F(PageTrustTest, TheKeyAloneOpensNothingButAClaim) {
  auto now = start(1);
  const auto beat = [&] { return nlohmann::json::parse(now->trust.stream_heartbeat(kClaimNonce)); };
  // The whole object is compared, so a field added to the hello answer fails here.
  EXPECT_EQ(nlohmann::json::parse(now->trust.hello_answer(kClaimNonce)),
            (nlohmann::json{{"start", start_id(1)}, {"key", now->proofs.key_hello(now->key, kClaimNonce)},
                            {"pages", nlohmann::json::array()}}));
  EXPECT_EQ(beat(), (nlohmann::json{{"start", start_id(1)}})) << "no proof before the start is taken";
  EXPECT_FALSE(now->trust.allows(now->proofs.calls(ana))) << "not taken yet";
  ASSERT_TRUE(granted(*now, now->with_key(ana), ana));
  // Once the start is taken, the heartbeat proves itself with the taker's credential, so the page
  // can tell that the stream comes from the start it claimed.
  EXPECT_EQ(beat(), (nlohmann::json{{"start", start_id(1)}, {"proof", now->proofs.stream(ana, kClaimNonce)}}));

  // The entries built with PageProofs change the secret, the start, the port or the kind of proof
  // behind the taker's token. If one were accepted, that part would no longer count in the check.
  const std::pair<const char*, std::string> offered[] = {
      {"the launch key", hex_of(now->key)},
      {"a token made with the launch key", now->proofs.calls(now->key)},
      {"the credential itself", hex_of(ana)},
      {"the taker's token of another start", PageProofs(kTrustPort, start_id(2)).calls(ana)},
      {"the taker's token of another port", PageProofs(kTrustPort + 1, start_id(1)).calls(ana)},
      {"the taker's claim proof", now->proofs.page_claim(ana)},
      {"the taker's stream proof", now->proofs.stream(ana, kClaimNonce)},
      {"the key's claim proof", now->proofs.key_claim(now->key)},
      {"nothing", ""},
  };
  for (const auto& [what, token] : offered) EXPECT_FALSE(now->trust.allows(token)) << what;
  // The right token is tried last, so the refusals above cannot come from a start that refuses
  // everything, nor have they shut the taker out.
  EXPECT_TRUE(now->trust.allows(now->proofs.calls(ana)));
}

TEST_F(PageTrustTest, MalformedOrUnprovenClaimsAreRefusedAndTakeNothing) {
  auto now = start(1);
  const auto key_claim = now->proofs.key_claim(now->key);
  // Fills in the good nonce unless the body brings its own. The row without a nonce has to bypass
  // this helper and dump its JSON directly.
  const auto with = [&](nlohmann::json body) {
    if (!body.contains("nonce")) body["nonce"] = kClaimNonce;
    return body.dump();
  };
  // A body of the wrong shape gets 400, even when the key proof in it is good. A well-formed body
  // whose proof does not hold gets 403.
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"no JSON", "{", 400},
      {"an array", "[]", 400},
      {"no nonce", nlohmann::json{{"key", key_claim}, {"credential", hex_of(bea)}}.dump(), 400},
      {"a short nonce", with({{"nonce", kClaimNonce.substr(1)}, {"key", key_claim}, {"credential", hex_of(bea)}}), 400},
      {"neither key nor credential", with(nlohmann::json::object()), 400},
      {"a key that is no text", with({{"key", 7}, {"credential", hex_of(bea)}}), 400},
      {"a key without a credential", with({{"key", key_claim}}), 400},
      {"a short credential", with({{"key", key_claim}, {"credential", hex_of(bea).substr(2)}}), 400},
      {"the key itself", with({{"key", hex_of(now->key)}, {"credential", hex_of(bea)}}), 403},
      {"a key claim of another start",
       with({{"key", PageProofs(kTrustPort, start_id(2)).key_claim(now->key)}, {"credential", hex_of(bea)}}), 403},
      {"a key claim of another port",
       with({{"key", PageProofs(kTrustPort + 1, start_id(1)).key_claim(now->key)}, {"credential", hex_of(bea)}}), 403},
      {"the key's hello for a claim", with({{"key", now->proofs.key_hello(now->key, kClaimNonce)}, {"credential", hex_of(bea)}}),
       403},
      {"a claim proven with the credential for the key", with({{"key", now->proofs.key_claim(bea)}, {"credential", hex_of(bea)}}),
       403},
      {"the claim of a page nobody follows", with({{"page", now->proofs.page_claim(bea)}}), 403},
      {"the key's claim for a page's", with({{"page", key_claim}}), 403},
  };
  // The same start goes through both passes, untaken first. The statuses must not change once it
  // is taken: 409 is kept for claims that prove something, so an unproven one gets 403 and does
  // not count as a rival page.
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "at a taken start" : "before the start is taken");
    if (taken) {
      ASSERT_TRUE(granted(*now, now->with_key(ana), ana));
    }
    for (const auto& c : cases) EXPECT_EQ(now->trust.claim(c.body).status, c.status) << c.what;
    EXPECT_FALSE(now->trust.allows(now->proofs.calls(bea)));
  }
  // `granted` returns the `follows` flag, so this also shows that ana is followed still after two
  // rounds of refused claims.
  EXPECT_TRUE(granted(*now, now->with_key(ana), ana)) << "none of them took the start or contested it";
  EXPECT_EQ(now->told_unfollowed, 0);
}

// ---- the record kept across starts -------------------------------------------------------------

TEST_F(PageTrustTest, TheRecordIsSealedPrivateAndKeepsTheLastPorts) {
  auto followed = FollowedPages::open(data, protection);
  ASSERT_TRUE(followed.keep(kTrustPort, ana));
  const auto path = data / kFollowedPagesFile;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const auto kept = core::read_small_file(path, 1 << 20);
  ASSERT_TRUE(kept);
  const std::string text(kept->begin(), kept->end());
  // The credential is looked for both as hex text and, on the next line, as raw bytes, since
  // either form in the file would give it away.
  EXPECT_EQ(text.find(hex_of(ana)), std::string::npos) << "kept in the clear";
  EXPECT_EQ(text.find(std::string(ana.begin(), ana.end())), std::string::npos) << "kept in the clear";
  // Opened anew, so the answer comes from the file and not from what `followed` holds in memory.
  EXPECT_EQ(FollowedPages::open(data, protection).credential(kTrustPort), ana);

  // The newest kFollowedPortsKept ports are kept, whichever was written last.
  for (std::uint16_t n = 1; n < kFollowedPortsKept; ++n) ASSERT_TRUE(followed.keep(kTrustPort + n, filled(n)));
  ASSERT_TRUE(followed.keep(kTrustPort, bea)) << "the first port again, now newest";
  ASSERT_TRUE(followed.keep(kTrustPort + kFollowedPortsKept, filled(0xEE)));
  auto reopened = FollowedPages::open(data, protection);
  EXPECT_EQ(reopened.credential(kTrustPort), bea);
  EXPECT_FALSE(reopened.credential(kTrustPort + 1)) << "the oldest went";
  for (std::uint16_t n = 2; n < kFollowedPortsKept; ++n) EXPECT_EQ(reopened.credential(kTrustPort + n), filled(n)) << n;
  EXPECT_EQ(reopened.credential(kTrustPort + kFollowedPortsKept), filled(0xEE));
  // Keeping no credential removes the port's entry. It has to reach the file as well, which the
  // fresh open on the next line checks.
  ASSERT_TRUE(reopened.keep(kTrustPort, std::nullopt));
  EXPECT_FALSE(FollowedPages::open(data, protection).credential(kTrustPort)) << "forgotten: nobody followed";
  EXPECT_EQ(FollowedPages::open(data, protection).credential(kTrustPort + 2), filled(2)) << "the others stay";
}

// The port whose page the person opens every day is met through its followed credential, start
// after start, with no key claim: each such start keeps it first, so key claims on other ports of
// the same data folder never push it out.
TEST_F(PageTrustTest, APortItsFollowedPageTakesStaysAmongTheKeptOnes) {
  ASSERT_TRUE(taken_by(0, ana));
  // The loop must run up to the limit. Were ana's claims not to renew her entry, it would be the
  // oldest in the last round, the new port would push it out, and her claim would get 403.
  for (int n = 1; n <= static_cast<int>(kFollowedPortsKept); ++n) {
    ASSERT_TRUE(taken_by(n, filled(static_cast<unsigned char>(n)), Begin{.port = static_cast<std::uint16_t>(kTrustPort + n)}));
    // ana claims with her credential only, so she gets in just when her entry is still in the
    // record.
    auto daily = start(100 + n);
    ASSERT_TRUE(granted(*daily, daily->with_credential(ana), ana)) << "after " << n << " other ports";
  }
}

TEST_F(PageTrustTest, ARecordThatDoesNotOpenStartsAfreshAndTheOldHandoverGoes) {
  ASSERT_TRUE(FollowedPages::open(data, protection).keep(kTrustPort, ana));
  const auto other_user = std::make_shared<core::DataProtection>(home / "other-keys");
  struct Case {
    const char* what;
    std::shared_ptr<const core::DataProtection> reader;
    bool damage;
  } cases[] = {
      {"sealed for another user", other_user, false},
      {"written in the clear by someone", protection, true},
  };
  // The order matters: the first case leaves behind a file sealed with the other user's keys, and
  // the second overwrites it with plain JSON.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.damage) {
      // The planted entry has a port and a credential in plain JSON. If unsealed content were
      // accepted, ana would be followed on this port, so finding no credential shows that it was
      // turned down.
      const nlohmann::json entry{{"port", kTrustPort}, {"credential", hex_of(ana)}};
      const auto planted = nlohmann::json{{"ports", nlohmann::json::array({entry})}}.dump();
      ASSERT_TRUE(core::write_file_atomically(data / kFollowedPagesFile, as_bytes(planted)));
    }
    auto opened = FollowedPages::open(data, c.reader);
    EXPECT_FALSE(opened.credential(kTrustPort));
    // A record that could not be opened must not block later writing: the new entry replaces the
    // old file and is read back with the same keys.
    ASSERT_TRUE(opened.keep(kTrustPort, bea));
    EXPECT_EQ(FollowedPages::open(data, c.reader).credential(kTrustPort), bea);
  }

  ASSERT_TRUE(core::write_file_atomically(data / "page_handover", as_bytes("secrets nothing reads")));
  // The result is dropped on purpose: opening the record is enough to remove the old file, with no
  // page kept.
  FollowedPages::open(data, protection);
  EXPECT_FALSE(std::filesystem::exists(data / "page_handover"));
}

}  // namespace
}  // namespace corvetail::app
