#include "platform/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace ld {
namespace {

struct Rfc1321Case {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Test, Rfc1321Suite) {
    for (const auto& c : kRfc1321) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(GetStringMD5(std::string(c.input)), c.digest);
        MD5 md5;
        md5.update(c.input, std::strlen(c.input));
        md5.finalize();
        EXPECT_EQ(md5.hex_digest(), c.digest);
        EXPECT_EQ(DigestToText(*md5.raw_digest()), c.digest);
    }
}

TEST(MD5Test, LengthZeroMeansUpToTheTerminatingZeroAndDigestOutIsFilled) {
    uint8_t out[16] = {};
    EXPECT_EQ(GetStringMD5("abc", 0, out), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(out[0], 0x90);
    EXPECT_EQ(out[15], 0x72);
    // An explicit length hashes embedded zero bytes too.
    EXPECT_EQ(GetStringMD5(std::string("a\0b", 3)), GetStringMD5("a\0b", 3));
    EXPECT_NE(GetStringMD5("a\0b", 3), GetStringMD5("a", 0));
}

// Feeding the same bytes in odd splits (crossing the 64-byte block edge in every way, and the
// 56-byte padding edge) gives the one-shot digest.
TEST(MD5Test, IncrementalSplitsEqualOneShot) {
    std::mt19937 rng(7);
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 100003u}) {
        std::string data(length, '\0');
        for (char& ch : data)
            ch = static_cast<char>(rng());
        const Md5Digest whole = ComputeMD5(data.data(), data.size());
        for (size_t step : {1u, 3u, 7u, 63u, 64u, 65u, 4096u}) {
            MD5 md5;
            for (size_t done = 0; done < length; done += step)
                md5.update(data.data() + done, std::min(step, length - done));
            md5.finalize();
            EXPECT_EQ(*md5.raw_digest(), whole) << "length " << length << " step " << step;
        }
    }
}

// Contexts updated side by side in lanes end with the digests each would have alone: one to
// five contexts, messages of different lengths in every round (lanes that run out early, blocks
// cut short, contexts holding a partial block, a finalized one left alone), over several rounds.
TEST(MD5Test, LanesGiveTheDigestsOfOneAtATime) {
    std::mt19937 rng(11);
    const size_t sizes[] = {0, 1, 63, 64, 65, 1000, 1024, 4096, 65536, 70000};
    for (int count = 1; count <= MD5::kLanes + 1; ++count) {
        for (int round = 0; round < 20; ++round) {
            std::vector<MD5> lanes(static_cast<size_t>(count)), alone(static_cast<size_t>(count));
            if (round == 19) {
                lanes[0].finalize(); // a finalized context takes nothing
                alone[0].finalize();
            }
            for (int pass = 0; pass < 3; ++pass) {
                std::vector<std::string> data(static_cast<size_t>(count));
                std::vector<MD5*> contexts;
                std::vector<const uint8_t*> pointers;
                std::vector<size_t> lengths;
                for (int i = 0; i < count; ++i) {
                    std::string& bytes = data[static_cast<size_t>(i)];
                    bytes.resize(sizes[rng() % std::size(sizes)]);
                    for (char& ch : bytes)
                        ch = static_cast<char>(rng());
                    contexts.push_back(&lanes[static_cast<size_t>(i)]);
                    pointers.push_back(reinterpret_cast<const uint8_t*>(bytes.data()));
                    lengths.push_back(bytes.size());
                    alone[static_cast<size_t>(i)].update(bytes.data(), bytes.size());
                }
                MD5::UpdateLanes(contexts.data(), pointers.data(), lengths.data(), count);
            }
            for (int i = 0; i < count; ++i) {
                MD5& a = lanes[static_cast<size_t>(i)];
                MD5& b = alone[static_cast<size_t>(i)];
                if (!(round == 19 && i == 0)) {
                    a.finalize();
                    b.finalize();
                }
                EXPECT_EQ(a.hex_digest(), b.hex_digest())
                    << "contexts " << count << " round " << round << " lane " << i;
            }
        }
    }
}

TEST(MD5Test, MisuseHasNoEffect) {
    MD5 md5;
    EXPECT_FALSE(md5.raw_digest().has_value());
    md5.update("abc", 3);
    md5.finalize();
    md5.update("more", 4); // refused: the digest stays that of "abc"
    md5.finalize();        // refused
    EXPECT_EQ(md5.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    md5.Reset();
    md5.finalize();
    EXPECT_EQ(md5.hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5Test, DigestTextRules) {
    const Md5Digest abc = TextToDigest("900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestToText(abc), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(TextToDigest("900150983CD24FB0D6963F7D28E17F72"), abc);
    EXPECT_EQ(DigestToText(Md5Digest{}), "");                                   // all zero → empty
    EXPECT_TRUE(IsZeroDigest(TextToDigest("")));                                // empty → all zero
    EXPECT_TRUE(IsZeroDigest(TextToDigest("900150983cd24fb0d6963f7d28e17f7"))); // 31 characters
    EXPECT_TRUE(IsZeroDigest(TextToDigest("900150983cd24fb0d6963f7d28e17f720")));
    // A pair that is not valid hex: its valid leading digit, or 0.
    Md5Digest odd = TextToDigest("9zzz0000000000000000000000000000");
    EXPECT_EQ(odd[0], 9);
    EXPECT_EQ(odd[1], 0);
}

TEST(MD5Test, FileDigestAndUnreadableFile) {
    ldtest::CTempDir dir;
    // Larger than the read size, so several reads meet the block edges at odd places.
    std::string data(3 * 1048576 + 12345, '\0');
    std::mt19937 rng(11);
    for (char& ch : data)
        ch = static_cast<char>(rng());
    ldtest::WriteFile(dir / "f.bin", data);
    EXPECT_EQ(GetFileMD5(dir / "f.bin"), GetStringMD5(data));
    ldtest::WriteFile(dir / "empty", "");
    EXPECT_EQ(GetFileMD5(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetFileMD5(dir / "missing"), "");
    EXPECT_EQ(GetFileMD5(dir.Path()), ""); // a folder cannot be read
}

} // namespace
} // namespace ld
