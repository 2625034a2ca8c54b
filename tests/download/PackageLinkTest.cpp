// The protected package link of a package infos reply: decoding, encoding as its inverse, and the
// handling of links that were damaged or made with another key.
#include "download/PackageLink.h"

#include <gtest/gtest.h>

#include <string>

namespace ld {
namespace {

constexpr const char* kOtherKey = "TestKey123456789";

// Worked out by hand from the link rules, independently of this code: key digest, check key and
// cipher stream for each salt.
struct CVector {
    const char* url;
    const char* key;
    const char* link;
};
const CVector kVectors[] = {
    {"http://127.0.0.1:8080/game1001.rar", kPackageLinkKey,
     "ab12lzrXYqSaM1BtEvN2ja1vRBu4DgHBIScMldkK4+iEGqt3rxbqyc10Ftd79ZYoTj7jFYfKmuw5SP7Cbwx/"},
    {"http://例子.cn/游戏.rar", kOtherKey,
     "zzzzpRnCYDRr8vvfGqCaoC/YRhKI871ePEPvdqNiX4bieYVy5JVg7OCpw1+9x4oJD14xQJSloro="},
    {"x", kPackageLinkKey, "0000BkwYexBAqBOcEYnXUh4BtjROdLOvaJhVgIXa"},
};

TEST(PackageLink, DecodesKnownLinks) {
    for (const CVector& v : kVectors)
        EXPECT_EQ(DecodePackageLink(v.link, v.key), v.url) << v.link;
    // The ten leading characters of the decoded text carry nothing: a link made with
    // "1700000000" there decodes just the same.
    EXPECT_EQ(DecodePackageLink("0000B0sYexBAqBOcEYnXUh4BtjROdLOvaJhVgIXa"), "x");
}

TEST(PackageLink, EncodesKnownLinksWithTheirSalt) {
    for (const CVector& v : kVectors) {
        std::string link(v.link);
        EXPECT_EQ(EncodePackageLink(v.url, v.key, link.substr(0, 4)), link);
    }
}

TEST(PackageLink, RoundTripsUrlsOfEveryShape) {
    const std::string urls[] = {
        "h",
        "ab",
        "abc", // the check text plus one to three bytes covers every Base64 padding
        "http://127.0.0.1:41234/game1005.part1.rar",
        "http://pkg.example/游戏/竹林邮差 v1.2.rar?token=a+b&x=%20",
        std::string("http://x/\x01\x7f\xff\x80", 13),
        std::string(2048, 'u'),
        std::string(255, 'v'),
        std::string(256, 'w'),
        std::string(257, 'y'),
    };
    for (const std::string& url : urls) {
        for (const char* key : {kPackageLinkKey, kOtherKey, "k"}) {
            for (const char* salt : {"", "abcd", "ZZZZ"}) {
                std::string link = EncodePackageLink(url, key, salt);
                ASSERT_FALSE(link.empty());
                EXPECT_EQ(DecodePackageLink(link, key), url) << url.substr(0, 40) << " " << key << " " << salt;
            }
        }
    }
    // Without a salt the link depends only on the URL and the key, so replies are reproducible.
    EXPECT_EQ(EncodePackageLink("http://a/b.rar"), EncodePackageLink("http://a/b.rar"));
    EXPECT_NE(EncodePackageLink("http://a/b.rar", kPackageLinkKey, "aaaa"),
              EncodePackageLink("http://a/b.rar", kPackageLinkKey, "bbbb"));
}

// A service may leave out the Base64 padding: the link reads the same. Padding in the wrong
// place, a length no Base64 text has, and characters outside the alphabet are still refused.
TEST(PackageLink, AcceptsLinksWithoutTheirPadding) {
    const std::string url = "http://127.0.0.1:8080/game1001.rar";
    int unpaddedSeen = 0;
    for (const std::string& tail : {std::string(), std::string("x"), std::string("xy")}) {
        const std::string padded = EncodePackageLink(url + tail);
        ASSERT_FALSE(padded.empty());
        std::string unpadded = padded;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.pop_back();
        unpaddedSeen += unpadded != padded;
        EXPECT_EQ(DecodePackageLink(unpadded), url + tail) << unpadded;
        EXPECT_EQ(DecodePackageLink(padded), url + tail) << padded;
        if (unpadded != padded) {
            EXPECT_EQ(DecodePackageLink(unpadded.substr(0, unpadded.size() - 1) + "*"), "") << "outside the alphabet";
            EXPECT_EQ(DecodePackageLink(unpadded.substr(0, 6) + "=" + unpadded.substr(6)), "") << "padding inside";
        }
        EXPECT_EQ(DecodePackageLink(padded + "A"), "") << "a group of one character";
    }
    EXPECT_EQ(unpaddedSeen, 2) << "the table must hold links with one and with two padding characters";
}

TEST(PackageLink, RejectsLinksThatDoNotCheck) {
    const std::string good = kVectors[0].link;
    EXPECT_EQ(DecodePackageLink(good, kOtherKey), ""); // another key
    EXPECT_EQ(DecodePackageLink(good, ""), "");
    EXPECT_EQ(DecodePackageLink(""), "");
    EXPECT_EQ(EncodePackageLink("", kPackageLinkKey), "");
    EXPECT_EQ(EncodePackageLink("http://a/", ""), "");
    // One changed character in the salt, in the check text, in the URL, in the last group.
    for (size_t at : {size_t{0}, size_t{3}, size_t{18}, size_t{30}, good.size() - 2}) {
        std::string bad = good;
        bad[at] = bad[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(DecodePackageLink(bad), "") << at;
    }
    // The first sealed character covers only free text, which nothing checks.
    std::string free = good;
    free[4] = 'A';
    EXPECT_EQ(DecodePackageLink(free), kVectors[0].url);
    // Text too short to hold the check, broken Base64, padding in the middle.
    EXPECT_EQ(DecodePackageLink(EncodePackageLink("x").substr(0, 4) + "AAAA"), "");
    EXPECT_EQ(DecodePackageLink(good.substr(0, good.size() - 1)), "");
    EXPECT_EQ(DecodePackageLink("ab12" + std::string("AA==AAAA")), "");
    EXPECT_EQ(DecodePackageLink("ab12" + std::string("A*AA")), "");
}

TEST(PackageLink, MalformedInputNeverCrashes) {
    // Every prefix of a valid link and a sweep of odd bytes: each decodes to "" or, for the whole
    // link (with or without its padding), to its URL; none may read outside what it was given.
    const std::string url = "http://127.0.0.1:1/p.rar";
    const std::string good = EncodePackageLink(url);
    const size_t unpadded = good.find_last_not_of('=') + 1;
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(DecodePackageLink(good.substr(0, n)), n >= unpadded ? url : "") << n;
    std::string junk;
    for (int c = 0; c < 256; ++c) {
        junk.push_back(static_cast<char>(c));
        EXPECT_EQ(DecodePackageLink(junk), "");
        EXPECT_EQ(DecodePackageLink(std::string(static_cast<size_t>(c), static_cast<char>(c))), "");
    }
    EXPECT_EQ(DecodePackageLink(std::string("ab12\0\0\0\0", 8)), "");
}

} // namespace
} // namespace ld
