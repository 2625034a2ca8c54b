#include "account/StatMachineId.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr size_t kFingerprintLimit = 4096;

std::string Trimmed(std::string text) {
    const auto notSpace = [](unsigned char c) { return c > ' '; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// "02:42:ac:11:00:02" as its bytes; empty for anything that is not colon-separated hex pairs.
std::string AddressBytes(const std::string& text) {
    std::string bytes;
    for (size_t at = 0; at + 1 < text.size(); at += 3) {
        char pair[3] = {text[at], text[at + 1], 0};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (end != pair + 2) return {};
        bytes.push_back(static_cast<char>(value));
        if (at + 2 < text.size() && text[at + 2] != ':') return {};
    }
    return bytes;
}

std::vector<std::string> SortedEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// As many bytes as `text` has characters, from the start of its UTF-16LE form: an ASCII text
// gives its first half interleaved with zero bytes. Registered machines are known by this form.
std::string HalfWide(const std::string& text) {
    return Utf8ToUtf16le(text).substr(0, CharCount(text));
}

} // namespace

std::string CMachineIdSources::CpuFingerprint() {
    std::string part;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        for (unsigned word : {edx, ecx})
            for (int shift = 0; shift < 32; shift += 8)
                part.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0) {
        char vendor[12];
        std::memcpy(vendor, &ebx, 4);
        std::memcpy(vendor + 4, &edx, 4);
        std::memcpy(vendor + 8, &ecx, 4);
        part.append(vendor, sizeof vendor);
    }
#endif
    return part;
}

std::string StatFingerprint(const CMachineIdSources& sources) {
    // Bridges and virtual pairs come and go with containers and would change the id, so only
    // adapters backed by a device count when there are any; a machine without one (a container)
    // has only virtual adapters and counts those.
    std::vector<std::string> physical, all;
    for (const std::string& name : SortedEntries(sources.netDir)) {
        std::string text;
        if (!ReadWholeFile(sources.netDir + name + "/address", text)) continue;
        std::string bytes = AddressBytes(Trimmed(text));
        if (bytes.empty() || bytes.find_first_not_of('\0') == std::string::npos) continue;
        std::error_code error;
        if (std::filesystem::exists(sources.netDir + name + "/device", error)) physical.push_back(bytes);
        all.push_back(std::move(bytes));
    }
    std::string buffer;
    for (const std::string& bytes : physical.empty() ? all : physical) {
        if (buffer.size() + bytes.size() > kFingerprintLimit - 1) break;
        buffer += bytes;
    }
    // The first disk: loop and RAM devices have no "device" link and are not disks. A machine
    // without one (a container) is known by its machine id alone.
    bool disk = false;
    for (const std::string& name : SortedEntries(sources.blockDir)) {
        std::error_code error;
        if (!std::filesystem::exists(sources.blockDir + name + "/device", error)) continue;
        std::string serial;
        ReadWholeFile(sources.blockDir + name + "/device/serial", serial);
        serial = Trimmed(serial);
        if (serial.empty() && ReadWholeFile(sources.machineIdFile, serial)) serial = Trimmed(serial);
        buffer += HalfWide(name);
        buffer += HalfWide(serial);
        disk = true;
        break;
    }
    if (std::string id; !disk && ReadWholeFile(sources.machineIdFile, id)) buffer += HalfWide(Trimmed(id));
    buffer += sources.cpu;
    if (buffer.size() > kFingerprintLimit) buffer.resize(kFingerprintLimit);
    return buffer;
}

std::array<uint8_t, 16> StatMachineId(const CMachineIdSources& sources) {
    const std::string fingerprint = StatFingerprint(sources);
    return ComputeMD5(fingerprint.data(), fingerprint.size());
}

} // namespace ld
