/*
 * Finds a program's icon by walking its PE headers to the resource directory, taking the first
 * icon group, choosing within it the entry whose width is closest to the wanted size, and
 * returning that image either as PNG bytes or as RGBA pixels decoded from its bitmap. CReader
 * yields no value for any read that would run past the end, and the parsing steps give up when a
 * value is missing. CResources must be opened before Find, because Open builds the section list
 * and the root offset that every lookup resolves addresses against.
 */
#include "ui/games/ExeIcon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace ld {

namespace {

// Resource type ids for single icon images and icon groups; in a directory entry the high bit
// marks an offset to a subdirectory (or a named entry) and is masked off to get the offset itself.
constexpr uint32_t kTypeIcon = 3;
constexpr uint32_t kTypeGroupIcon = 14;
constexpr uint32_t kHighBit = 0x80000000u;

// Little-endian reads that fail instead of reading past the end.
class CReader {
public:
    explicit CReader(std::string_view bytes) : m_bytes(bytes) {}
    std::optional<uint32_t> U32(size_t at) const { return Read(at, 4); }
    std::optional<uint32_t> U16(size_t at) const { return Read(at, 2); }
    std::optional<uint32_t> U8(size_t at) const { return Read(at, 1); }
    // Checking at <= size first and then comparing length with size - at keeps a large at plus
    // length from wrapping around and passing.
    bool Has(size_t at, size_t length) const { return at <= m_bytes.size() && length <= m_bytes.size() - at; }
    std::string_view Slice(size_t at, size_t length) const {
        // Out-of-range slices come back empty, which later reads treat as missing data.
        return Has(at, length) ? m_bytes.substr(at, length) : std::string_view();
    }

private:
    std::optional<uint32_t> Read(size_t at, size_t length) const {
        if (!Has(at, length)) return std::nullopt;
        uint32_t value = 0;
        // Bytes are combined least significant first: the bytes 4D 5A read as U16 give 0x5A4D.
        for (size_t i = 0; i < length; ++i)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(m_bytes[at + i])) << (8 * i);
        return value;
    }
    std::string_view m_bytes;
};

// One section's mapping from in-memory addresses to file bytes; size is the larger of the virtual
// and raw sizes, so either may cover an address.
struct SSection {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t fileOffset = 0;
};

// The resource tree of a program: its directory's file offset and the sections that map the
// addresses its data entries give.
class CResources {
public:
    explicit CResources(std::string_view file) : m_file(file) {}

    bool Open() {
        if (m_file.U16(0) != 0x5A4Du) return false; // "MZ"
        // The value at 0x3C is the offset of the PE header; the section count and the optional
        // header's size sit at fixed offsets after its signature.
        const auto pe = m_file.U32(0x3C);
        if (!pe || m_file.U32(*pe) != 0x00004550u) return false; // "PE\0\0"
        const auto sections = m_file.U16(*pe + 6);
        const auto optionalSize = m_file.U16(*pe + 20);
        const size_t optional = *pe + 24;
        const auto magic = m_file.U16(optional);
        if (!sections || !optionalSize || !magic) return false;
        // The optional header's magic selects where the data directories begin: 112 bytes into it
        // for 0x20B, 96 otherwise.
        const size_t directories = optional + (*magic == 0x20B ? 112 : 96);
        // The resource table is the third data directory, 8 bytes each.
        const auto resourceRva = m_file.U32(directories + 16);
        // A zero address is taken as a program with no resource table.
        if (!resourceRva || *resourceRva == 0) return false;
        // The section table follows the optional header, 40 bytes per section, and each one's
        // virtual size, address, raw size and raw file offset are read from it.
        const size_t table = optional + *optionalSize;
        for (uint32_t i = 0; i < *sections; ++i) {
            const size_t at = table + size_t{i} * 40;
            const auto virtualSize = m_file.U32(at + 8);
            const auto address = m_file.U32(at + 12);
            const auto rawSize = m_file.U32(at + 16);
            const auto raw = m_file.U32(at + 20);
            // A section header running past the file's end fails the whole open.
            if (!virtualSize || !address || !rawSize || !raw) return false;
            m_sections.push_back({*address, std::max(*virtualSize, *rawSize), *raw});
        }
        // The resource directory's address is mapped to a file offset through those sections;
        // every later directory and data-entry offset is relative to this root.
        const auto root = FileOffset(*resourceRva);
        if (!root) return false;
        m_root = *root;
        return true;
    }

    // The data of the first language of resource (type, id); with no id, of the type's first
    // entry (named entries come first, then ids in ascending order, as a program stores them).
    std::string_view Find(uint32_t type, std::optional<uint32_t> id) const {
        // Three levels are walked: type, then id (or first entry), then language; the first two
        // must lead to subdirectories (high bit set), the language level to a data entry (high bit
        // clear).
        const auto types = Entry(m_root, type);
        if (!types || !(*types & kHighBit)) return {};
        const size_t names = m_root + (*types & ~kHighBit);
        const auto named = id ? Entry(names, *id) : FirstEntry(names);
        if (!named || !(*named & kHighBit)) return {};
        const auto language = FirstEntry(m_root + (*named & ~kHighBit));
        if (!language || (*language & kHighBit)) return {};
        // The data entry holds the data's address and size; the address is mapped through the
        // sections, and data running past the file gives an empty view.
        const size_t data = m_root + *language;
        const auto rva = m_file.U32(data);
        const auto size = m_file.U32(data + 4);
        if (!rva || !size) return {};
        const auto offset = FileOffset(*rva);
        return offset ? m_file.Slice(*offset, *size) : std::string_view();
    }

private:
    // Returns the offset inside the covering section: address 0x3010 in a section at 0x3000 whose
    // bytes start at file offset 0x400 gives 0x410.
    std::optional<size_t> FileOffset(uint32_t rva) const {
        for (const SSection& s : m_sections) {
            if (rva >= s.address && rva - s.address < s.size) return s.fileOffset + (rva - s.address);
        }
        return std::nullopt;
    }
    // The OffsetToData of the directory's entry with that id.
    std::optional<uint32_t> Entry(size_t directory, uint32_t id) const {
        // Named entries come before id entries in the array; both counts are walked, but only
        // entries whose name field lacks the high bit, the id entries, can match.
        const auto named = m_file.U16(directory + 12);
        const auto ids = m_file.U16(directory + 14);
        if (!named || !ids) return std::nullopt;
        for (uint32_t i = 0; i < *named + *ids; ++i) {
            const size_t at = directory + 16 + size_t{i} * 8;
            const auto name = m_file.U32(at);
            if (!name) return std::nullopt;
            if (!(*name & kHighBit) && *name == id) return m_file.U32(at + 4);
        }
        return std::nullopt;
    }
    // The first entry's offset, whether named or id; nothing when the directory has no entries.
    std::optional<uint32_t> FirstEntry(size_t directory) const {
        const auto named = m_file.U16(directory + 12);
        const auto ids = m_file.U16(directory + 14);
        if (!named || !ids || *named + *ids == 0) return std::nullopt;
        return m_file.U32(directory + 16 + 4);
    }

    CReader m_file;
    std::vector<SSection> m_sections;
    size_t m_root = 0;
};

// Decodes an icon image stored as a device-independent bitmap: a colour image of twice the
// icon's height (colour rows, then the 1-bit transparency mask), bottom row first.
bool DecodeIconBitmap(std::string_view data, SExeIcon* icon) {
    // The header's fields read here are its own size, the width, the doubled height, the bit depth
    // and the count of palette colours used.
    const CReader r(data);
    const auto header = r.U32(0);
    const auto width = r.U32(4);
    const auto doubled = r.U32(8);
    const auto bits = r.U16(14);
    const auto colours = r.U32(32);
    if (!header || !width || !doubled || !bits) return false;
    const int w = static_cast<int>(*width);
    // The stored height covers colour rows and mask rows, so a 32 × 32 icon stores 64 and h
    // becomes 32.
    const int h = static_cast<int>(*doubled) / 2;
    // The 1024 limit keeps the rgba buffer at most 1024 × 1024 × 4 bytes.
    if (w <= 0 || h <= 0 || w > 1024 || h > 1024) return false;
    const int bpp = static_cast<int>(*bits);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    // Only depths up to 8 have a palette; a colours-used count of 0 means the full 1 << bpp
    // entries, e.g. 16 at 4 bits.
    const size_t paletteCount = bpp <= 8 ? (colours && *colours ? *colours : (1u << bpp)) : 0;
    // The palette starts right after the header, whose first field is its size, and the pixels
    // follow its 4-byte entries.
    const size_t palette = *header;
    const size_t pixels = palette + paletteCount * 4;
    // Rows are padded to 4 bytes: 16 pixels at 4 bits give (64 + 31) / 32 × 4 = 8 bytes, and the
    // 1-bit mask of the same row 4 bytes.
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    const size_t mask = pixels + stride * h;
    // A missing mask only loses transparency, while missing pixel rows fail the decode before icon
    // is touched.
    const bool hasMask = r.Has(mask, maskStride * h);
    if (!r.Has(pixels, stride * h)) return false;
    icon->width = w;
    icon->height = h;
    icon->png.clear();
    icon->rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom first, so output row y reads stored row h - 1 - y.
        const size_t row = pixels + stride * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint32_t b = 0, g = 0, red = 0, a = 255;
            if (bpp >= 24) {
                // Direct colours are stored blue, green, red, then alpha at 32 bits; these reads
                // stay inside the pixel block checked above.
                const size_t at = row + static_cast<size_t>(x) * (bpp / 8);
                b = *r.U8(at), g = *r.U8(at + 1), red = *r.U8(at + 2);
                if (bpp == 32) a = *r.U8(at + 3);
            } else {
                const size_t bit = static_cast<size_t>(x) * bpp;
                const uint32_t byte = *r.U8(row + bit / 8);
                // Pixels are packed from the high bits of each byte: at 4 bits, x = 0 takes byte
                // >> 4 and x = 1 takes byte & 0xF.
                const uint32_t index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                const auto entry = r.U32(palette + size_t{index} * 4);
                // An index beyond the palette, or an entry past the data, leaves the pixel black
                // and opaque.
                if (index < paletteCount && entry)
                    b = *entry & 0xFF, g = (*entry >> 8) & 0xFF, red = (*entry >> 16) & 0xFF;
            }
            uint8_t* out = &icon->rgba[(static_cast<size_t>(y) * w + x) * 4];
            out[0] = static_cast<uint8_t>(red), out[1] = static_cast<uint8_t>(g), out[2] = static_cast<uint8_t>(b);
            out[3] = static_cast<uint8_t>(a);
            // Only a 32-bit image with some nonzero alpha keeps its own alpha; all other images
            // use the mask below.
            anyAlpha = anyAlpha || (bpp == 32 && a != 0);
        }
    }
    // Images without an alpha channel (or with one left all zero) take their transparency from the mask.
    if (hasMask && !anyAlpha) {
        for (int y = 0; y < h; ++y) {
            const size_t row = mask + maskStride * (h - 1 - y);
            for (int x = 0; x < w; ++x) {
                // A set mask bit means transparent, packed from the high bit: x = 9 reads bit 6 of
                // the row's second byte.
                const bool transparent = (*r.U8(row + x / 8) >> (7 - x % 8)) & 1;
                icon->rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return true;
}

} // namespace

bool ExtractExeIcon(std::string_view file, int size, SExeIcon* icon) {
    CResources resources(file);
    if (!resources.Open()) return false;
    // The icon group's count sits at offset 4 and its 14-byte entries start at offset 6; a missing
    // group reads as an empty view and fails here.
    const CReader group(resources.Find(kTypeGroupIcon, std::nullopt));
    const auto count = group.U16(4);
    if (!count || *count == 0) return false;
    // The image nearest the wanted size; among equals, the one with more colours.
    int best = -1;
    int bestDistance = 0;
    uint32_t bestBits = 0;
    for (uint32_t i = 0; i < *count; ++i) {
        const size_t at = 6 + i * 14;
        const auto width = group.U8(at);
        const auto bits = group.U16(at + 6);
        if (!width || !bits || !group.Has(at, 14)) return false;
        // A stored width of 0 stands for 256.
        const int w = *width == 0 ? 256 : static_cast<int>(*width);
        const int distance = std::abs(w - size);
        // For size 32 and widths 16, 32 and 48 the 32 entry wins; between two 32-wide entries at 8
        // and 32 bits the 32-bit one wins; full ties keep the earlier entry.
        if (best < 0 || distance < bestDistance || (distance == bestDistance && *bits > bestBits)) {
            best = static_cast<int>(i), bestDistance = distance, bestBits = *bits;
        }
    }
    const size_t chosen = 6 + static_cast<size_t>(best) * 14;
    // The chosen entry's icon id is at offset 12, and that icon's data is looked up by id.
    const std::string_view data = resources.Find(kTypeIcon, *group.U16(chosen + 12));
    // Data starting with the PNG signature is returned as is, sized from the group entry, with
    // rgba emptied so callers take the PNG.
    if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        icon->width = *group.U8(chosen) == 0 ? 256 : static_cast<int>(*group.U8(chosen));
        icon->height = *group.U8(chosen + 1) == 0 ? 256 : static_cast<int>(*group.U8(chosen + 1));
        icon->png.assign(data.begin(), data.end());
        icon->rgba.clear();
        return true;
    }
    // Anything else is decoded as a bitmap; empty data fails there because the header cannot be
    // read.
    return DecodeIconBitmap(data, icon);
}

} // namespace ld
