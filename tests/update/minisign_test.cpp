#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/release_signing.h"
#include "update/manifest.h"

namespace tt {
namespace {

TEST(MinisignTest, APrehashedSignatureHoldsAndNamesItsVersion) {
    test::MinisignTestKey signer;
    const std::string data = "release bytes";
    for (const std::string& key_text : {signer.public_key_line(), signer.public_key_file_base64()}) {
        auto key = parse_minisign_public_key(key_text);
        ASSERT_TRUE(key) << key.error();
        const std::string sig = signer.sign(data, "timestamp:1\tfile:ticktally.tar.gz\tversion:0.3.0");
        for (const std::string& given : {sig, test::base64(sig)}) {
            auto comment = verify_minisign(data, given, *key);
            ASSERT_TRUE(comment) << comment.error();
            EXPECT_EQ(signed_version(*comment), "0.3.0");
        }
    }
    EXPECT_EQ(signed_version("timestamp:1 file:x"), std::nullopt);
    EXPECT_EQ(signed_version("version: 1"), std::nullopt);
}

TEST(MinisignTest, EveryFaultIsRefused) {
    test::MinisignTestKey signer, other;
    auto key = parse_minisign_public_key(signer.public_key_line());
    ASSERT_TRUE(key);
    const std::string data = "release bytes";
    const std::string good = signer.sign(data, "version:0.3.0");

    EXPECT_EQ(verify_minisign("release bytez", good, *key).error(), "the signature does not match the file");
    EXPECT_EQ(verify_minisign(data, other.sign(data, "version:0.3.0"), *key).error(),
              "the signature was made with another key");
    EXPECT_EQ(verify_minisign(data, signer.sign(data, "version:0.3.0", "Ed"), *key).error(),
              "the signature is not prehashed (legacy algorithm Ed)");
    // The trusted comment changed after signing.
    std::string forged = good;
    forged.replace(forged.find("version:0.3.0"), 13, "version:9.9.9");
    EXPECT_EQ(verify_minisign(data, forged, *key).error(), "the trusted comment does not match its signature");
    for (const std::string& bad : {std::string(""), std::string("not base64 !"), std::string("untrusted comment: x\n"),
                                  good.substr(0, good.size() / 2), test::base64("hello")})
        EXPECT_FALSE(verify_minisign(data, bad, *key)) << bad;

    EXPECT_FALSE(parse_minisign_public_key("RWQ"));
    EXPECT_FALSE(parse_minisign_public_key(""));
}

TEST(ManifestTest, ReadsTheFeedStrictly) {
    auto m = parse_release_manifest(
        R"({"version":"v0.3.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
            "platforms":{"linux-x86_64":{"url":"https://x/a.tar.zst","signature":"sig"},"darwin-x86_64":{"url":"u","signature":"s"}}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "0.3.0");
    EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://x/a.tar.zst");
    for (const char* bad : {R"({"platforms":{}})", R"({"version":"1.0.0"})", R"({"version":1,"platforms":{}})",
                            R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
                            R"({"version":"1.0.0","version":"2.0.0","platforms":{}})", "[]", "{"})
        EXPECT_FALSE(parse_release_manifest(bad)) << bad;
}

TEST(ManifestTest, SemanticVersionPrecedence) {
    auto v = [](const char* text) { return *parse_semver(text); };
    EXPECT_TRUE(compare_semver(v("0.3.0"), v("0.2.0")) > 0);
    EXPECT_TRUE(compare_semver(v("0.10.0"), v("0.9.9")) > 0);
    EXPECT_TRUE(compare_semver(v("1.0.0-rc.1"), v("1.0.0")) < 0);
    EXPECT_TRUE(compare_semver(v("1.0.0-rc.2"), v("1.0.0-rc.10")) < 0);
    EXPECT_TRUE(compare_semver(v("1.0.0-alpha"), v("1.0.0-1")) > 0);
    EXPECT_TRUE(compare_semver(v("1.0.0+build.5"), v("1.0.0")) == 0);
    for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "a.b.c", "1.0.0-01", "1..0", ""})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace tt
