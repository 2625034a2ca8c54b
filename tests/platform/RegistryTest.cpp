/*
 * Tests CRegistry, which keeps registry-style keys and typed values in a .reg text file, with one
 * file per fixture. Writes go to the file, and a second CRegistry on the same path reads them
 * back, so the state lives in the file and not in the object. The tests cover DWORD and string
 * values, names compared without case, deleting values and whole subtrees, reading damaged files,
 * refusing unwritable key names, and a child process and a thread writing at the same time. The
 * last test uses the shared Instance and the UnionID key.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/FileUtil.h"
#include "support/TempDir.h"

namespace {

class RegistryTest : public testing::Test {
protected:
    ldtest::CTempDir m_dir;
    // Declared after m_dir, so the folder exists before the registry is built on a file inside it,
    // and it outlives the registry.
    ld::CRegistry m_reg{m_dir / "Registry.reg"};
};

TEST_F(RegistryTest, ValuesSurviveInTheFileWithTheirTypes) {
    const std::string key = "HKEY_CLASSES_ROOT\\LDSoft";
    ASSERT_TRUE(m_reg.SetDword(key, "UnionID", 42));
    // The string holds backslashes, quotes, CR LF and non-ASCII text, and all of it must come back
    // unchanged.
    ASSERT_TRUE(m_reg.SetString(key, "Path", "C:\\Games\\\"quoted\"\r\nnext 中文"));
    ASSERT_TRUE(m_reg.SetString(key, "", "default"));

    // A fresh object on the same file proves the values were written out and not only kept in
    // memory.
    ld::CRegistry other(m_dir / "Registry.reg");
    uint32_t number = 0;
    std::string text;
    EXPECT_TRUE(other.GetDword(key, "UnionID", number));
    EXPECT_EQ(number, 42u);
    EXPECT_TRUE(other.GetString(key, "Path", text));
    EXPECT_EQ(text, "C:\\Games\\\"quoted\"\r\nnext 中文");
    EXPECT_TRUE(other.GetString(key, "", text));
    EXPECT_EQ(text, "default");

    // Getters check the stored type: reading a DWORD as a string fails, and so does reading a
    // string as a DWORD.
    EXPECT_FALSE(other.GetString(key, "UnionID", text)) << "a number is not a string";
    EXPECT_FALSE(other.GetDword(key, "Path", number)) << "a string is not a number";
    EXPECT_FALSE(other.GetDword(key, "Missing", number));
    EXPECT_FALSE(other.GetDword("HKEY_CLASSES_ROOT\\Other", "UnionID", number));

    std::string file = ldtest::ReadFile(m_dir / "Registry.reg");
    // The file uses CR LF line ends, a bracketed key line and dword: with eight hex digits, so 42
    // is written as 0000002a; the empty value name is written as @.
    EXPECT_NE(file.find("[HKEY_CLASSES_ROOT\\LDSoft]\r\n\"UnionID\"=dword:0000002a\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("@=\"default\"\r\n"), std::string::npos) << file;
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    ASSERT_TRUE(m_reg.SetDword("HKEY_CLASSES_ROOT\\LDSoft", "UnionID", 1));
    // Names that differ only in case address the same key and value, so this write replaces 1 with
    // 2.
    ASSERT_TRUE(m_reg.SetDword("hkey_classes_root\\ldsoft", "unionid", 2));
    uint32_t number = 0;
    EXPECT_TRUE(m_reg.GetDword("HKEY_CLASSES_ROOT\\LDSOFT", "UNIONID", number));
    EXPECT_EQ(number, 2u);
    std::string file = ldtest::ReadFile(m_dir / "Registry.reg");
    // The key and the value keep the spelling of their first write, not the later lower-case one.
    EXPECT_NE(file.find("[HKEY_CLASSES_ROOT\\LDSoft]"), std::string::npos);
    EXPECT_NE(file.find("\"UnionID\"=dword:00000002"), std::string::npos);
}

TEST_F(RegistryTest, DeletingValuesAndKeysWithTheirSubkeys) {
    ASSERT_TRUE(m_reg.SetString("HKEY_CLASSES_ROOT\\LDSoftAgent.Agent", "", "Agent"));
    ASSERT_TRUE(m_reg.SetString("HKEY_CLASSES_ROOT\\LDSoftAgent.Agent\\CLSID", "", "{1}"));
    ASSERT_TRUE(m_reg.SetString("HKEY_CLASSES_ROOT\\LDSoftAgent.AgentOther", "", "kept"));
    ASSERT_TRUE(m_reg.SetDword("HKEY_CLASSES_ROOT\\LDSoft", "UnionID", 7));
    ASSERT_TRUE(m_reg.SetDword("HKEY_CLASSES_ROOT\\LDSoft", "Other", 8));

    EXPECT_TRUE(m_reg.DeleteValue("HKEY_CLASSES_ROOT\\LDSoft", "Other"));
    EXPECT_TRUE(m_reg.DeleteValue("HKEY_CLASSES_ROOT\\LDSoft", "Other")) << "already gone counts as done";
    // DeleteKey removes the key together with every key under it, but it matches only whole path
    // segments: LDSoftAgent.AgentOther shares the prefix and is kept.
    EXPECT_TRUE(m_reg.DeleteKey("HKEY_CLASSES_ROOT\\LDSoftAgent.Agent"));

    std::string text;
    uint32_t number = 0;
    EXPECT_FALSE(m_reg.GetString("HKEY_CLASSES_ROOT\\LDSoftAgent.Agent", "", text));
    EXPECT_FALSE(m_reg.GetString("HKEY_CLASSES_ROOT\\LDSoftAgent.Agent\\CLSID", "", text));
    EXPECT_TRUE(m_reg.GetString("HKEY_CLASSES_ROOT\\LDSoftAgent.AgentOther", "", text)) << "a sibling is no subkey";
    EXPECT_FALSE(m_reg.GetDword("HKEY_CLASSES_ROOT\\LDSoft", "Other", number));
    EXPECT_TRUE(m_reg.GetDword("HKEY_CLASSES_ROOT\\LDSoft", "UnionID", number));
    EXPECT_EQ(number, 7u);
}

TEST_F(RegistryTest, DamagedFilesReadWithoutCrashing) {
    struct Case {
        const char* name;
        std::string content;
        bool hasUnionId;
    };
    // Each damaged file must load without a crash. Only the last case holds a valid UnionID, hex
    // 0c or 12, among broken lines, and a dword with more than eight hex digits is rejected.
    const Case cases[] = {
        {"binary garbage", std::string("\x00\xff\x01[\"=\"\\", 8), false},
        {"value before any key", "\"UnionID\"=dword:00000001\r\n", false},
        {"unterminated string", "[HKEY_CLASSES_ROOT\\LDSoft]\r\n\"UnionID=dword:1\r\n", false},
        {"bad number", "[HKEY_CLASSES_ROOT\\LDSoft]\r\n\"UnionID\"=dword:xyz\r\n", false},
        {"number too long", "[HKEY_CLASSES_ROOT\\LDSoft]\r\n\"UnionID\"=dword:1000000000\r\n", false},
        {"trailing backslash", "[HKEY_CLASSES_ROOT\\LDSoft]\r\n\"A\"=\"x\\", false},
        {"one good line among bad ones", "[\r\n[HKEY_CLASSES_ROOT\\LDSoft]\n junk\n\"UnionID\"=dword:0000000c\n", true},
    };
    for (const Case& c : cases) {
        ldtest::WriteFile(m_dir / "Registry.reg", c.content);
        uint32_t number = 0;
        EXPECT_EQ(m_reg.GetDword("HKEY_CLASSES_ROOT\\LDSoft", "UnionID", number), c.hasUnionId) << c.name;
        if (c.hasUnionId) {
            EXPECT_EQ(number, 12u) << c.name;
        }
        // A write after a damaged read must still succeed, and the new value must be readable.
        EXPECT_TRUE(m_reg.SetString("HKEY_CLASSES_ROOT\\LDSoft", "After", "ok")) << c.name;
        std::string text;
        EXPECT_TRUE(m_reg.GetString("HKEY_CLASSES_ROOT\\LDSoft", "After", text)) << c.name;
    }
}

TEST_F(RegistryTest, RejectsKeyNamesThatCannotBeWritten) {
    // An empty key and a key containing a line break and a [ are both refused, and a refused write
    // creates no file.
    EXPECT_FALSE(m_reg.SetString("", "A", "x"));
    EXPECT_FALSE(m_reg.SetString("HKEY_CLASSES_ROOT\\A\r\n[B]", "A", "x"));
    EXPECT_FALSE(ld::FileExists(m_dir / "Registry.reg"));
}

TEST_F(RegistryTest, ConcurrentWritersFromTwoProcessesKeepEveryValue) {
    // A forked child, a second thread and the main thread each write 40 values under their own key
    // into one file. Every value must be present afterwards, so no writer may overwrite another
    // writer's changes.
    constexpr int kPerWriter = 40;
    pid_t child = fork();
    if (child == 0) {
        ld::CRegistry reg(m_dir / "Registry.reg");
        bool ok = true;
        for (int i = 0; i < kPerWriter; ++i)
            ok = reg.SetDword("HKEY_CURRENT_USER\\Child", "v" + std::to_string(i), i) && ok;
        // _exit skips the atexit handlers and test teardown copied from the parent, and the exit
        // code carries the child's result.
        _exit(ok ? 0 : 1);
    }
    std::thread second([this] {
        for (int i = 0; i < kPerWriter; ++i)
            m_reg.SetDword("HKEY_CURRENT_USER\\Thread", "v" + std::to_string(i), i);
    });
    for (int i = 0; i < kPerWriter; ++i)
        EXPECT_TRUE(m_reg.SetDword("HKEY_CURRENT_USER\\Parent", "v" + std::to_string(i), i));
    second.join();
    int status = 0;
    waitpid(child, &status, 0);
    // The child's writes are checked only if it exited normally with code 0, which means each of
    // its SetDword calls succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    for (const char* key : {"HKEY_CURRENT_USER\\Child", "HKEY_CURRENT_USER\\Parent", "HKEY_CURRENT_USER\\Thread"}) {
        for (int i = 0; i < kPerWriter; ++i) {
            // Starting from 99 shows that a successful read really wrote the value.
            uint32_t number = 99;
            EXPECT_TRUE(m_reg.GetDword(key, "v" + std::to_string(i), number)) << key << " v" << i;
            EXPECT_EQ(number, static_cast<uint32_t>(i));
        }
    }
}

// This test uses the shared Instance, so the value is deleted first and again at the end, leaving
// nothing behind for other tests. ReadUnionID returns 0 when the value is absent, and it reads
// 0x8000002a whole, high bit included.
TEST(RegistryUnionIdTest, IsZeroUntilTheInstallerLeavesANumber) {
    ld::CRegistry& reg = ld::CRegistry::Instance();
    reg.DeleteValue(ld::kUnionIdKey, ld::kUnionIdValue);
    EXPECT_EQ(ld::ReadUnionID(), 0u);
    ASSERT_TRUE(reg.SetDword(ld::kUnionIdKey, ld::kUnionIdValue, 0x8000002a));
    EXPECT_EQ(ld::ReadUnionID(), 0x8000002au);
    reg.DeleteValue(ld::kUnionIdKey, ld::kUnionIdValue);
}

} // namespace
