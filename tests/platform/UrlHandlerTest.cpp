#include "platform/UrlHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {
namespace {

TEST(UrlHandler, DefaultIsAddedOrReplacedAndTheRestKept) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[Default Applications]\nx-scheme-handler/ldsoft=ldsoft-url.desktop\n"},
        {"[Default Applications]\ntext/html=firefox.desktop\n",
         "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/ldsoft=ldsoft-url.desktop\n"},
        {"[Default Applications]\nx-scheme-handler/ldsoft=other.desktop\ntext/html=a.desktop\n[Added Associations]\n"
         "x-scheme-handler/ldsoft=other.desktop;\n",
         "[Default Applications]\nx-scheme-handler/ldsoft=ldsoft-url.desktop\ntext/html=a.desktop\n[Added "
         "Associations]\nx-scheme-handler/ldsoft=other.desktop;\n"},
        {"[Added Associations]\na/b=c.desktop;\n[Default Applications]\n\n[Other]\nx=y\n",
         "[Added Associations]\na/b=c.desktop;\n[Default Applications]\n\nx-scheme-handler/ldsoft=ldsoft-url.desktop\n"
         "[Other]\nx=y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(WithUrlHandlerDefault(c.before), c.after);
        // Applying it again changes nothing.
        EXPECT_EQ(WithUrlHandlerDefault(c.after), c.after);
    }
}

TEST(UrlHandler, RegistrationIsWrittenOnceAndRepaired) {
    const std::string program = "/opt/le tu/ldclient";
    ASSERT_TRUE(RegisterUrlHandler(program));
    std::string entry, list;
    ASSERT_TRUE(ReadWholeFile(UrlHandlerEntryPath(), entry));
    EXPECT_NE(entry.find("Exec=\"/opt/le tu/ldclient\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/ldsoft;\n"), std::string::npos);
    ASSERT_TRUE(ReadWholeFile(ConfigHome() + "/mimeapps.list", list));
    EXPECT_NE(list.find("x-scheme-handler/ldsoft=ldsoft-url.desktop"), std::string::npos);

    // A second start leaves the files alone.
    struct stat before {};
    ASSERT_EQ(stat(UrlHandlerEntryPath().c_str(), &before), 0);
    ASSERT_TRUE(WriteFileAtomic(ConfigHome() + "/mimeapps.list", list)); // same text, new inode
    struct stat listBefore {};
    ASSERT_EQ(stat((ConfigHome() + "/mimeapps.list").c_str(), &listBefore), 0);
    ASSERT_TRUE(RegisterUrlHandler(program));
    struct stat after {
    }, listAfter{};
    ASSERT_EQ(stat(UrlHandlerEntryPath().c_str(), &after), 0);
    ASSERT_EQ(stat((ConfigHome() + "/mimeapps.list").c_str(), &listAfter), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(listBefore.st_ino, listAfter.st_ino);

    // A client installed elsewhere takes the entry over.
    ASSERT_TRUE(RegisterUrlHandler("/usr/bin/ldclient"));
    ASSERT_TRUE(ReadWholeFile(UrlHandlerEntryPath(), entry));
    EXPECT_NE(entry.find("Exec=\"/usr/bin/ldclient\" %u\n"), std::string::npos) << entry;
}

} // namespace
} // namespace ld
