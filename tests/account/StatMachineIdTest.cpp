// The machine id's fingerprint from a system tree made by the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/StatMachineId.h"
#include "platform/MD5.h"
#include "support/TempDir.h"

namespace ld {
namespace {

class MachineIdFixture : public ::testing::Test {
protected:
    // Points every source into the test's temporary tree. A source that does not exist contributes
    // nothing to the fingerprint.
    MachineIdFixture() {
        m_sources.netDir = m_dir / "net/";
        m_sources.blockDir = m_dir / "block/";
        m_sources.machineIdFile = m_dir / "machine-id";
        m_sources.cpu = "CPUWORDSVendorString";
    }
    // Writes text at path under the tree, creating its parent directories first.
    void Add(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(m_dir / path).parent_path());
        ldtest::WriteFile(m_dir / path, text);
    }
    void AddDir(const std::string& path) { std::filesystem::create_directories(m_dir / path); }

    ldtest::CTempDir m_dir;
    CMachineIdSources m_sources;
};

TEST_F(MachineIdFixture, AdaptersThenFirstDiskThenProcessor) {
    Add("net/lo/address", "00:00:00:00:00:00\n");
    Add("net/wlan0/address", "0a:0b:0c:0d:0e:0f\n");
    Add("net/eth0/address", "02:42:ac:11:00:02\n");
    Add("net/docker0/address", "02:42:00:00:00:99\n");
    // Only eth0 and wlan0 have a device entry, so lo and docker0 add nothing. The two that count
    // appear in name order.
    AddDir("net/eth0/device");
    AddDir("net/wlan0/device");
    AddDir("block/loop0");
    Add("block/vdb/device/serial", "OTHER\n");
    // sda is taken ahead of vdb, and loop0 has no device entry. The serial loses its leading
    // spaces, and the machine-id file is not read because a serial exists.
    Add("block/sda/device/serial", "  WD-1234\n");
    Add("machine-id", "0123456789abcdef\n");
    // Each text gives as many bytes as it has characters from its UTF-16LE form: "sda" gives
    // "s\0d", "WD-1234" gives "W\0D\0-\0" and "1".
    const std::string expected = std::string("\x02\x42\xac\x11\x00\x02", 6) + "\x0a\x0b\x0c\x0d\x0e\x0f" +
                                 std::string("s\0d", 3) +
                                 std::string("W\0D\0-\0"
                                             "1",
                                             7) +
                                 "CPUWORDSVendorString";
    EXPECT_EQ(StatFingerprint(m_sources), expected);
    EXPECT_EQ(StatMachineId(m_sources), ComputeMD5(expected.data(), expected.size()));
}

TEST_F(MachineIdFixture, MachineIdFileStandsInForAMissingSerial) {
    const struct {
        const char* name;
        bool disk;
        std::string expected;
    } cases[] = {
        {"disk without serial", true, std::string("v\0d", 3) + std::string("a\0b\0c\0", 6) + "CPU"},
        {"no disk at all", false, std::string("a\0b\0c\0", 6) + "CPU"},
    };
    for (const auto& c : cases) {
        ldtest::CTempDir dir;
        // Fields in order: adapters, disks, machine-id file, processor text. No net directory
        // exists, so no adapter bytes appear.
        CMachineIdSources sources{dir / "net/", dir / "block/", dir / "machine-id", "CPU"};
        if (c.disk) std::filesystem::create_directories(dir / "block/vda/device");
        // "abcdef" has six characters, so it gives the first six bytes of its UTF-16LE form.
        ldtest::WriteFile(dir / "machine-id", "abcdef\n");
        EXPECT_EQ(StatFingerprint(sources), c.expected) << c.name;
    }
}

TEST_F(MachineIdFixture, VirtualAdaptersCountOnlyWithoutRealOnes) {
    Add("net/veth1/address", "aa:bb:cc:dd:ee:01\n");
    Add("net/lo/address", "00:00:00:00:00:00\n");
    Add("net/br0/address", "aa:bb:cc:dd:ee:02\n");
    Add("net/bad/address", "not an address\n");
    // With no device entries anywhere, the virtual adapters count, br0 before veth1. lo and the
    // unparsable address add nothing.
    EXPECT_EQ(StatFingerprint(m_sources), "\xaa\xbb\xcc\xdd\xee\x02\xaa\xbb\xcc\xdd\xee\x01"
                                          "CPUWORDSVendorString");
    // Once veth1 has a device entry, it is the only real adapter and br0 drops out.
    AddDir("net/veth1/device");
    EXPECT_EQ(StatFingerprint(m_sources), "\xaa\xbb\xcc\xdd\xee\x01"
                                          "CPUWORDSVendorString");
}

TEST(MachineId, RealSystemGivesAStableId) {
    // Reads the real system twice. Only equality is checked, since the value differs from machine
    // to machine.
    EXPECT_EQ(StatMachineId(), StatMachineId());
}

} // namespace
} // namespace ld
