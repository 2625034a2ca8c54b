#include "RarFormat.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Crc32.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Set16(std::string& out, size_t at, uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Starts a block with a zero CRC and size; FinishBlock fills both once the header is complete.
std::string BeginBlock(uint8_t type, uint16_t flags) {
    std::string out;
    Put16(out, 0);
    out.push_back(static_cast<char>(type));
    Put16(out, flags);
    Put16(out, 0);
    return out;
}

void FinishBlock(std::string& block) {
    Set16(block, 5, static_cast<uint32_t>(block.size()));
    Set16(block, 0, RarHeaderCrc(block, block.size()));
}

std::vector<uint16_t> ToUtf16(std::string_view utf8) {
    const std::string bytes = Utf8ToUtf16le(utf8);
    std::vector<uint16_t> units(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] =
            static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return units;
}

// The high byte shared by most non-Latin-1 characters; those characters then take one byte each.
uint8_t CommonHighByte(const std::vector<uint16_t>& units) {
    std::array<size_t, 256> counts{};
    for (uint16_t unit : units) {
        if (unit > 0xFF) {
            ++counts[unit >> 8];
        }
    }
    return static_cast<uint8_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

// RAR's compact UTF-16 name: a high byte, then groups of four two-bit operations, each group
// preceded by its flag byte (first operation in the top bits). 0: one byte, high byte zero;
// 1: one byte under the common high byte; 2: two bytes, low first; 3: a run of 2..129 characters
// copied from the fallback name (with no correction here, as runs are plain ASCII).
std::string EncodeUnicodeName(const std::vector<uint16_t>& units) {
    const uint8_t highByte = CommonHighByte(units);
    std::string out(1, static_cast<char>(highByte));
    size_t flagsAt = 0;
    int bitsUsed = 0;
    auto putOp = [&](int op) {
        if (bitsUsed == 0) {
            flagsAt = out.size();
            out.push_back(0);
        }
        out[flagsAt] = static_cast<char>(static_cast<uint8_t>(out[flagsAt]) | (op << (6 - bitsUsed)));
        bitsUsed = (bitsUsed + 2) % 8;
    };
    for (size_t i = 0; i < units.size();) {
        size_t run = 0;
        while (i + run < units.size() && units[i + run] < 0x80 && run < 129) {
            ++run;
        }
        const uint16_t unit = units[i];
        if (run >= 3) {
            putOp(3);
            out.push_back(static_cast<char>(run - 2));
            i += run;
            continue;
        }
        if (unit <= 0xFF) {
            putOp(0);
            out.push_back(static_cast<char>(unit));
        } else if ((unit >> 8) == highByte) {
            putOp(1);
            out.push_back(static_cast<char>(unit & 0xFF));
        } else {
            putOp(2);
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
        ++i;
    }
    return out;
}

} // namespace

uint16_t RarHeaderCrc(std::string_view block, size_t headerSize) {
    return static_cast<uint16_t>(Crc32(block.substr(2, headerSize - 2)) & 0xFFFF);
}

std::string EncodeRarMainHeader(uint16_t flags) {
    std::string out = BeginBlock(kRarMainHeadType, flags);
    Put16(out, 0); // reserved (authenticity verification position, high part)
    Put32(out, 0); // reserved (authenticity verification position)
    FinishBlock(out);
    return out;
}

std::string EncodeRarName(std::string_view utf8Name, bool* unicode) {
    std::string name(utf8Name);
    std::replace(name.begin(), name.end(), '/', '\\');
    *unicode = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
    if (!*unicode) {
        return name;
    }
    // The fallback name keeps one byte per UTF-16 unit so that copy runs line up with it.
    const std::vector<uint16_t> units = ToUtf16(name);
    std::string out;
    for (uint16_t unit : units) {
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '_');
    }
    out.push_back('\0');
    out += EncodeUnicodeName(units);
    return out;
}

std::string EncodeRarFileHeader(const CRarFileHeader& header) {
    bool unicode = false;
    const std::string name = EncodeRarName(header.name, &unicode);
    const bool large = header.packedSize > 0xFFFFFFFFu || header.unpackedSize > 0xFFFFFFFFu;
    uint16_t flags = header.flags | kRarFileLongBlock;
    flags |= unicode ? kRarFileUnicode : 0;
    flags |= large ? kRarFileLarge : 0;
    if (kRarFileHeaderFixedSize + (large ? 8 : 0) + name.size() > 0xFFFF) {
        return {};
    }
    std::string out = BeginBlock(kRarFileHeadType, flags);
    Put32(out, static_cast<uint32_t>(header.packedSize));
    Put32(out, static_cast<uint32_t>(header.unpackedSize));
    out.push_back(static_cast<char>(kRarHostWin32));
    Put32(out, header.crc);
    Put32(out, header.dosTime);
    // Version 2.0 can extract plain stored files; names in Unicode and 64-bit sizes came with 2.9.
    out.push_back(static_cast<char>(unicode || large ? 29 : 20));
    out.push_back(static_cast<char>(kRarMethodStore));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put32(out, header.attributes);
    if (large) {
        Put32(out, static_cast<uint32_t>(header.packedSize >> 32));
        Put32(out, static_cast<uint32_t>(header.unpackedSize >> 32));
    }
    out += name;
    FinishBlock(out);
    return out;
}

std::string EncodeRarEndBlock(uint16_t flags, int volumeNumber) {
    if (volumeNumber >= 0) {
        flags |= kRarEndVolumeNumber;
    }
    std::string out = BeginBlock(kRarEndHeadType, flags);
    if (volumeNumber >= 0) {
        Put16(out, static_cast<uint32_t>(volumeNumber));
    }
    FinishBlock(out);
    return out;
}

uint32_t RarDosTime(time_t time) {
    struct tm t {};
    if (localtime_r(&time, &t) == nullptr || t.tm_year < 80) {
        return (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    }
    if (t.tm_year > 207) {
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    }
    const uint32_t seconds = static_cast<uint32_t>(std::min(t.tm_sec, 59)) / 2;
    return (static_cast<uint32_t>(t.tm_year - 80) << 25) | (static_cast<uint32_t>(t.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(t.tm_mday) << 16) | (static_cast<uint32_t>(t.tm_hour) << 11) |
           (static_cast<uint32_t>(t.tm_min) << 5) | seconds;
}

} // namespace ld
