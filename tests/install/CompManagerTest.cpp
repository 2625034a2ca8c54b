// The component library: CompInfo.dat, presence rules over a fake registry, the id lists of
// package infos, and the update of the list from the local platform's data service.
#include "install/CompManager.h"

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

using Ids = std::vector<uint32_t>;

// A registry of a few values, keyed "root|subkey|name".
class CFakeRegistry : public ICompRegistry {
public:
    // Keys join the numeric ERegRoot value, the subkey and the value name with '|'. A rule
    // therefore finds a value only when all three agree exactly.
    std::map<std::string, RegData> values;
    // A missing key returns false and leaves out untouched. A found key copies the stored type and
    // bytes into out.
    bool QueryValue(ERegRoot root, const std::string& subKey, const std::string& name, RegData* out) override {
        auto it = values.find(std::to_string(static_cast<int>(root)) + "|" + subKey + "|" + name);
        if (it == values.end()) return false;
        *out = it->second;
        return true;
    }
    // Text is stored as UTF-16LE followed by two zero bytes, a wide terminating NUL, and typed
    // kRegSz.
    void Sz(ERegRoot root, const std::string& key, const std::string& name, const std::string& text) {
        values[std::to_string(static_cast<int>(root)) + "|" + key + "|" + name] = {kRegSz, Utf8ToUtf16le(text) +
                                                                                               std::string(2, '\0')};
    }
    // Stores the given type and bytes unchanged, for DWORD, binary and other raw values.
    void Raw(ERegRoot root, const std::string& key, const std::string& name, uint32_t type, std::string bytes) {
        values[std::to_string(static_cast<int>(root)) + "|" + key + "|" + name] = {type, std::move(bytes)};
    }
};

// Each rule is built to test one behavior. ID 2 points at ID 1 through SuperID. IDs 6 and 7 point
// at each other. ID 6 spells its root "hklm" in lowercase. ID 0 must not be kept. ID 8 is the
// binary rule used for the size limit.
const char* const kList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Components version=\"7\">\r\n"
    "<Component ID=\"1\" Name=\"星图 1.2\" KEY=\"HKLM\" SubKey=\"SOFTWARE\\Star\" VName=\"Version\" Type=\"REG_SZ\" "
    "Value=\"1.2\"/>\r\n"
    "<Component ID=\"2\" Name=\"星图 1.0\" KEY=\"HKLM\" SubKey=\"SOFTWARE\\Star\" VName=\"Version\" Type=\"REG_SZ\" "
    "Value=\"1.0\" SuperID=\"1\"/>\r\n"
    "<Component ID=\"3\" Name=\"Echo\" KEY=\"HKCU\" SubKey=\"SOFTWARE\\Echo\" VName=\"On\" Type=\"REG_DWORD\" "
    "Value=\"1\"/>\r\n"
    "<Component ID=\"4\" Name=\"Expand\" KEY=\"HKU\" SubKey=\"S\" VName=\"P\" Type=\"REG_EXPAND_SZ\" Value=\"1\"/>\r\n"
    "<Component ID=\"5\" Name=\".NET Framework 2.0 SP2\" KEY=\"HKLM\" SubKey=\"N\" VName=\"I\" Type=\"REG_DWORD\" "
    "Value=\"1\"/>\r\n"
    "<Component ID=\"6\" Name=\"Loop A\" KEY=\"hklm\" SubKey=\"L\" VName=\"V\" Type=\"REG_SZ\" Value=\"x\" "
    "SuperID=\"7\"/>\r\n"
    "<Component ID=\"7\" Name=\"Loop B\" KEY=\"HKCR\" SubKey=\"L\" VName=\"V\" Type=\"REG_SZ\" Value=\"x\" "
    "SuperID=\"6\"/>\r\n"
    "<Component ID=\"0\" Name=\"ignored\"/>\r\n"
    "<Component ID=\"8\" Name=\"Long\" KEY=\"HKLM\" SubKey=\"Big\" VName=\"V\" Type=\"REG_BINARY\" Value=\"0\"/>\r\n"
    "</Components>\r\n";

class CompManagerTest : public ::testing::Test {
protected:
    // Each CCompLib gets a fresh environment. Its registry opener copies m_registry at the moment
    // it is called and returns null when m_hasRegistry is false, as on a machine without a
    // registry.
    CCompLibEnv Env() {
        CCompLibEnv env;
        env.compInfoPath = m_dir / "CompInfo.dat";
        env.openRegistry = [this]() -> std::unique_ptr<ICompRegistry> {
            if (!m_hasRegistry) return nullptr;
            return std::make_unique<CFakeRegistry>(m_registry);
        };
        return env;
    }
    ldtest::CTempDir m_dir;
    CFakeRegistry m_registry;
    bool m_hasRegistry = true;
};

TEST_F(CompManagerTest, LoadsTheListInUtf8AndGbk) {
    // The same list is loaded twice: once as written in UTF-8, and once re-encoded to GBK with its
    // declaration naming GB2312. Both loads must give identical items.
    for (bool gbk : {false, true}) {
        std::string text = kList;
        // The declaration is renamed before the conversion, so the encoding the file names matches
        // its bytes.
        if (gbk) text = Utf8ToGbk(std::string(text).replace(text.find("UTF-8"), 5, "GB2312"));
        ldtest::WriteFile(m_dir / "CompInfo.dat", text);
        CCompLib lib(Env());
        ASSERT_TRUE(lib.Load());
        EXPECT_EQ(lib.LocalVersion(), 7);
        CompItem comp;
        ASSERT_TRUE(lib.GetComp(2, &comp));
        EXPECT_EQ(comp.name, "星图 1.0");
        EXPECT_TRUE(comp.hasRoot);
        EXPECT_EQ(comp.root, ERegRoot::kLocalMachine);
        EXPECT_EQ(comp.subKey, "SOFTWARE\\Star");
        EXPECT_EQ(comp.valueType, kCompTypeSz);
        EXPECT_EQ(comp.superId, 1u);
        // The entry with ID 0 is read but never kept as a component.
        EXPECT_FALSE(lib.GetComp(0, &comp));
        ASSERT_TRUE(lib.GetComp(6, &comp));
        EXPECT_FALSE(comp.hasRoot) << "root names are case-sensitive";
    }
}

TEST_F(CompManagerTest, ABadFileLeavesTheLibraryAsItWas) {
    ldtest::WriteFile(m_dir / "CompInfo.dat", kList);
    CCompLib lib(Env());
    ASSERT_TRUE(lib.Load());
    // Three broken files are tried: a wrong root element, a truncated Component tag, and a
    // declaration with no element. Each Load fails and the version stays at 7 from the first load.
    for (const char* bad : {"<Other version=\"9\"/>", "<Components version=\"9\"><Component", ""}) {
        ldtest::WriteFile(m_dir / "CompInfo.dat", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + bad);
        EXPECT_FALSE(lib.Load()) << bad;
        EXPECT_EQ(lib.LocalVersion(), 7) << bad;
    }
    // A later list that names fewer components keeps the earlier ones.
    ldtest::WriteFile(m_dir / "CompInfo.dat", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Components version=\"8\">"
                                              "<Component ID=\"3\" Name=\"Echo 2\"/></Components>");
    // Version 8 names only ID 3. Yet ID 1 from version 7 remains and ID 3 takes its new name, so
    // Load merges into the library rather than replacing it.
    ASSERT_TRUE(lib.Load());
    CompItem comp;
    EXPECT_TRUE(lib.GetComp(1, &comp));
    ASSERT_TRUE(lib.GetComp(3, &comp));
    EXPECT_EQ(comp.name, "Echo 2");
}

TEST_F(CompManagerTest, PresenceRules) {
    ldtest::WriteFile(m_dir / "CompInfo.dat", kList);
    // The four little-endian bytes of the DWORD 1.
    const std::string dword1("\x01\0\0\0", 4);
    struct Case {
        const char* what;
        std::function<void(CFakeRegistry&)> setup;
        uint32_t id;
        bool present;
    };
    // Worked cases follow. For "super id present", rule 2 wants "1.0" but finds "1.2", so it holds
    // only through its super ID 1, whose value matches. Rule 5 needs no registry value. Rules 6
    // and 7 send the check round in a circle, and the answer comes out missing. Rule 8 accepts a
    // raw value of up to 512 bytes but not 513.
    const Case cases[] = {
        {"REG_SZ equal", [](CFakeRegistry& r) { r.Sz(ERegRoot::kLocalMachine, "SOFTWARE\\Star", "Version", "1.2"); }, 1,
         true},
        {"REG_SZ different",
         [](CFakeRegistry& r) { r.Sz(ERegRoot::kLocalMachine, "SOFTWARE\\Star", "Version", "1.1"); }, 1, false},
        {"missing value", [](CFakeRegistry&) {}, 1, false},
        {"super id present",
         [](CFakeRegistry& r) { r.Sz(ERegRoot::kLocalMachine, "SOFTWARE\\Star", "Version", "1.2"); }, 2, true},
        {"REG_DWORD 1 matches \"1\"",
         [&](CFakeRegistry& r) { r.Raw(ERegRoot::kCurrentUser, "SOFTWARE\\Echo", "On", kRegDword, dword1); }, 3, true},
        {"REG_DWORD 2",
         [](CFakeRegistry& r) {
             r.Raw(ERegRoot::kCurrentUser, "SOFTWARE\\Echo", "On", kRegDword, std::string("\x02\0\0\0", 4));
         },
         3, false},
        {"REG_SZ \"1\" under a DWORD rule is a number",
         [](CFakeRegistry& r) { r.Sz(ERegRoot::kCurrentUser, "SOFTWARE\\Echo", "On", "1"); }, 3, false},
        {"REG_EXPAND_SZ never matches text",
         [](CFakeRegistry& r) { r.Raw(ERegRoot::kUsers, "S", "P", 2, Utf8ToUtf16le("1") + std::string(2, '\0')); }, 4,
         false},
        {".NET Framework 2.0 is part of the system", [](CFakeRegistry&) {}, 5, true},
        {"a super id loop ends as missing", [](CFakeRegistry&) {}, 7, false},
        {"a value longer than 512 bytes",
         [](CFakeRegistry& r) { r.Raw(ERegRoot::kLocalMachine, "Big", "V", 3, std::string(513, '\0')); }, 8, false},
        {"a value of 512 bytes",
         [](CFakeRegistry& r) { r.Raw(ERegRoot::kLocalMachine, "Big", "V", 3, std::string(512, '\0')); }, 8, true},
        {"an unknown id", [](CFakeRegistry&) {}, 99, false},
    };
    for (const Case& c : cases) {
        // The fake registry is reset for each case, so a value set by an earlier case cannot
        // satisfy a later rule. The library is built only after setup, since the opener copies
        // m_registry when called.
        m_registry = CFakeRegistry();
        c.setup(m_registry);
        CCompLib lib(Env());
        ASSERT_TRUE(lib.Load());
        EXPECT_EQ(lib.IsCompInstalled(c.id), c.present) << c.what;
    }
    // Without a Wine prefix every registry rule is false; the system rule of .NET 2.0 still holds.
    m_hasRegistry = false;
    CCompLib lib(Env());
    ASSERT_TRUE(lib.Load());
    EXPECT_FALSE(lib.IsCompInstalled(3));
    EXPECT_TRUE(lib.IsCompInstalled(5));
}

TEST_F(CompManagerTest, MissingComponentsOfAnIdList) {
    ldtest::WriteFile(m_dir / "CompInfo.dat", kList);
    m_registry.Sz(ERegRoot::kLocalMachine, "SOFTWARE\\Star", "Version", "1.0");
    CCompLib lib(Env());
    ASSERT_TRUE(lib.Load());
    // The registry here holds "1.0" under Star. An empty list asks for nothing, so nothing is
    // missing.
    EXPECT_EQ(lib.GetMissingComps(""), Ids{});
    // For "3|5|", ID 3 has no Echo value and is missing, and ID 5 holds as a system rule. The
    // empty text after the trailing '|' comes out as ID 0, which is not in the library.
    EXPECT_EQ(lib.GetMissingComps("3|5|"), (Ids{3, 0}));
    // For "1|2|3", rule 1 wants "1.2" and fails, rule 2 matches "1.0" directly, and rule 3 fails.
    EXPECT_EQ(lib.GetMissingComps("1|2|3"), (Ids{1, 3}));
    // Here "x" reads as 0, "+2" reads as 2 and is present, and "-1" wraps to 4294967295 as a
    // uint32_t. Both 0 and that wrapped value are unknown IDs, so both are reported missing.
    EXPECT_EQ(lib.GetMissingComps("x|+2|-1"), (Ids{0, static_cast<uint32_t>(-1)}));
}

TEST(CompFlatObjectTest, ParsesTheUpdateReply) {
    struct Case {
        const char* text;
        bool ok;
        std::map<std::string, std::string> members;
    };
    // Members are compared only for cases that parse. Text without braces, an empty member name
    // and a bare comma are each rejected.
    const Case cases[] = {
        {"{\"lastversion\":\"3\",\"url\":\"http://h/ldsoft/CompInfo.dat\"}",
         true,
         {{"lastversion", "3"}, {"url", "http://h/ldsoft/CompInfo.dat"}}},
        {"{\"lastversion\":\"3\",\"url\":\"u\"}\n", true, {{"lastversion", "3"}, {"url", "u"}}},
        {"{\"lastversion\":\"3\"}", true, {}},
        {"\"lastversion\":\"3\",\"url\":\"u\"", false, {}},
        {"{\"lastversion\":3,\"url\":\"u\"}", true, {{"lastversion", "lastversion"}, {"url", "u"}}},
        {"{\"a\":\"1\",\"\":\"2\"}", false, {}},
        {"{,}", false, {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> members;
        EXPECT_EQ(ParseFlatObject(c.text, &members), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(members, c.members) << c.text;
        }
    }
    // ReadLeadingNumber reads an optional sign and digits up to the first other character. With no
    // digits it gives 0.
    EXPECT_EQ(ReadLeadingNumber("12ab"), 12);
    EXPECT_EQ(ReadLeadingNumber("-4"), -4);
    EXPECT_EQ(ReadLeadingNumber("ab"), 0);
}

TEST_F(CompManagerTest, UpdateDownloadsOnlyADifferentVersionAndOnlyAValidList) {
    ldtest::WriteFile(m_dir / "CompInfo.dat", kList);
    std::map<std::string, std::string> server;
    CCompLibEnv env = Env();
    env.updateUrl = "http://data/getcomlib";
    // The fake fetch serves whatever URL the map holds and fails for any other. Its third argument
    // is ignored.
    env.fetch = [&](const std::string& url, std::string* body, const std::atomic<bool>*) {
        if (!server.count(url)) return false;
        *body = server[url];
        return true;
    };
    const std::string newer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Components version=\"5\">"
                              "<Component ID=\"9\" Name=\"Nine\"/></Components>";
    struct Case {
        const char* what;
        std::string reply;
        std::string file;
        bool loaded;
        int version;
    };
    // Version 7 equals the local list, so nothing is fetched even though the file would be valid.
    // A body that is not a component list, an empty URL, and replies holding a NUL all leave
    // version 7. The NUL replies use an explicit length of 45 (44 characters plus the NUL), so
    // std::string keeps the byte instead of stopping at it.
    const Case cases[] = {
        {"same version", "{\"lastversion\":\"7\",\"url\":\"http://data/list\"}", newer, false, 7},
        {"not a component list", "{\"lastversion\":\"5\",\"url\":\"http://data/list\"}", "<html>404</html>", false, 7},
        {"no url", "{\"lastversion\":\"5\",\"url\":\"\"}", newer, false, 7},
        // A reply with a NUL byte in it is not the text the service sends, wherever the byte is.
        {"NUL at the end", std::string("{\"lastversion\":\"5\",\"url\":\"http://data/list\"}\0", 45), newer, false, 7},
        {"NUL inside", std::string("{\"lastversion\":\"5\"\0,\"url\":\"http://data/list\"}", 45), newer, false, 7},
        // Last: the download replaces the list the cases above start from.
        {"lower version still downloads", "{\"lastversion\":\"5\",\"url\":\"http://data/list\"}", newer, true, 5},
    };
    for (const Case& c : cases) {
        server = {{env.updateUrl, c.reply}, {"http://data/list", c.file}};
        // Each case builds a new library from the file on disk. A case therefore sees an earlier
        // case's effect only if the file was actually replaced.
        CCompLib lib(env);
        ASSERT_TRUE(lib.Load());
        EXPECT_EQ(lib.RunUpdate(), c.loaded) << c.what;
        EXPECT_EQ(lib.LocalVersion(), c.version) << c.what;
        CompItem comp;
        EXPECT_EQ(lib.GetComp(9, &comp), c.loaded) << c.what;
        // ID 1 from kList survives every case, even after the version 5 list that names only ID 9
        // is loaded over it.
        EXPECT_TRUE(lib.GetComp(1, &comp)) << c.what;
        // No file named CompInfo.dat__ remains beside the list after any run, whether or not the
        // download was taken.
        EXPECT_FALSE(FileExists(m_dir / "CompInfo.dat__")) << c.what;
    }
}

class CompUpdateFromPlatformTest : public LdplatformTest {};

TEST_F(CompUpdateFromPlatformTest, FirstStartFetchesTheListOfTheDataService) {
    Start();
    CCompLibEnv env = CCompLibEnv::System();
    env.compInfoPath = m_dir / "CompInfo.dat"; // not there yet: first start
    // The URL targets the port that the fixture records for the data service in m_ports after
    // Start().
    env.updateUrl = "http://127.0.0.1:" + std::to_string(m_ports["data"]) + "/interface/ldsoft/getcomlib";
    // The opener returns an empty pointer, so no registry rule can hold during this test.
    env.openRegistry = [] { return std::unique_ptr<ICompRegistry>(); };
    CCompLib lib(env);
    // The list file does not exist yet, so Load fails.
    EXPECT_FALSE(lib.Load());
    // With nothing loaded, every ID asked about is reported missing.
    EXPECT_EQ(lib.GetMissingComps("101|103"), (Ids{101, 103}));
    // StartUpdate works in the background. WaitForUpdate blocks until it is done, and only then
    // are the versions and items read.
    lib.StartUpdate();
    lib.WaitForUpdate();
    EXPECT_EQ(lib.ServerVersion(), 1);
    EXPECT_EQ(lib.LocalVersion(), 1);
    CompItem comp;
    ASSERT_TRUE(lib.GetComp(102, &comp));
    EXPECT_EQ(comp.name, "星图图形运行库 1.0");
    EXPECT_EQ(comp.superId, 101u);
    // The fetched list is also written to compInfoPath, not only held in memory.
    EXPECT_TRUE(FileExists(env.compInfoPath));
}

} // namespace
} // namespace ld
