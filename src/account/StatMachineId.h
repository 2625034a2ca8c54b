#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ld {

// Where the machine's fingerprint comes from. The defaults read the running system; tests point
// the folders at a tree of their own and give a fixed processor part.
struct CMachineIdSources {
    std::string netDir = "/sys/class/net/"; // one folder per adapter: "address", "device/" if real
    std::string blockDir = "/sys/block/";   // one folder per disk; real disks have "device/"
    std::string machineIdFile = "/etc/machine-id";
    // The processor's part: CPUID leaf 1 EDX then ECX (little-endian) and the 12-character
    // vendor string. Filled from the processor itself unless a test sets it.
    std::string cpu = CpuFingerprint();

    static std::string CpuFingerprint();
};

// The fingerprint buffer (at most 4096 bytes): the hardware address bytes of every adapter backed
// by a device, or of every adapter when none is (in name order, all-zero addresses such as
// loopback's left out, as long as the total stays within 4095 bytes), then the first disk's name and serial number (the
// machine id file when the disk reports no serial; the machine id file alone when there is no disk), each as many bytes
// as it has characters taken from the start of its UTF-16LE form, then the processor's part.
std::string StatFingerprint(const CMachineIdSources& sources);

// The 16-byte MD5 digest of the fingerprint: the id a new installation registers with.
std::array<uint8_t, 16> StatMachineId(const CMachineIdSources& sources = CMachineIdSources());

} // namespace ld
