// ldskinart: draws every skin image of the catalogue with Cairo.
//
//   ldskinart OUTDIR          writes OUTDIR/<id>.png for every image and OUTDIR/skin.gresource.xml
//                             listing them under the skin resource prefix
//   ldskinart --sheet FILE    writes a contact sheet of all images, enlarged, for a person to look at
//
// The build runs the first form and compiles the result into the program.
#include "SkinPaint.h"
#include "ui/skin/SkinCatalog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ld::skinart;

// Pairs the entry in ld::kSkinArt with the surface painted for it; main destroys the surfaces
// after writing.
struct Art {
    const ld::SkinArtEntry* entry;
    cairo_surface_t* surface;
};

// Builds the painter registry, then paints one ARGB surface per catalogue entry at the catalogued
// size. A missing painter or a Cairo error makes the result false, but the loop goes on so that
// every problem is reported in one run, and a surface is kept even when its drawing failed. A
// painter with no catalogue entry only gets a warning.
bool PaintAll(std::vector<Art>& out) {
    PainterMap painters;
    // If two of these functions register the same id, the painter added later replaces the earlier
    // one.
    AddButtonArt(painters);
    AddControlArt(painters);
    AddFrameArt(painters);
    AddIconArt(painters);
    AddNavigationArt(painters);
    bool ok = true;
    for (const ld::SkinArtEntry& entry : ld::kSkinArt) {
        auto it = painters.find(entry.id);
        if (it == painters.end()) {
            std::fprintf(stderr, "ldskinart: no painter for skin %d\n", entry.id);
            ok = false;
            continue;
        }
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, entry.width, entry.height);
        cairo_t* cr = cairo_create(s);
        it->second(cr, entry.width, entry.height);
        // Cairo errors stay on the context, so one check after the painter catches a failure at
        // any step inside it.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "ldskinart: skin %d: %s\n", entry.id, cairo_status_to_string(cairo_status(cr)));
            ok = false;
        }
        cairo_destroy(cr);
        // Flushing completes the pixel data before the surface is written as PNG or used as a
        // source on the sheet.
        cairo_surface_flush(s);
        out.push_back({&entry, s});
    }
    for (const auto& [id, painter] : painters) {
        if (!ld::FindSkinArt(id)) std::fprintf(stderr, "ldskinart: painter for skin %d is not catalogued\n", id);
    }
    return ok;
}

// Writes each image as <id>.png in catalogue order and collects the same names into the gresource
// XML. The first PNG that fails returns false before the XML is written. The names are plain
// numbers, and the prefix is inserted as it is.
bool WriteImages(const std::vector<Art>& arts, const std::string& dir) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"";
    xml += ld::kSkinResourcePrefix;
    xml += "\">\n";
    for (const Art& art : arts) {
        std::string name = std::to_string(art.entry->id) + ".png";
        if (cairo_surface_write_to_png(art.surface, (dir + "/" + name).c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "ldskinart: cannot write %s/%s\n", dir.c_str(), name.c_str());
            return false;
        }
        xml += "    <file>" + name + "</file>\n";
    }
    xml += "  </gresource>\n</gresources>\n";
    // The list is written in one piece, replacing any earlier file; the stream state after flush
    // is the result, so a failure to open or to write both give false.
    std::ofstream file(dir + "/skin.gresource.xml", std::ios::binary | std::ios::trunc);
    file << xml;
    return static_cast<bool>(file.flush());
}

// Enlarges small images so that single pixels can be judged; large backgrounds stay 1:1.
int SheetScale(const ld::SkinArtEntry& e) {
    // A 32x32 icon gets scale 4 and a 120x90 image scale 2. A 1200x240 strip gets 1 because it is
    // wider than 600, and a 400x300 one gets 1 because its area, 120000, reaches the limit.
    if (e.width * e.height >= 100000 || e.width > 600 || e.height > 300) return 1;
    return e.width <= 64 && e.height <= 64 ? 4 : 2;
}

bool WriteSheet(const std::vector<Art>& arts, const std::string& file) {
    const int sheetWidth = 1700, gap = 16, label = 16;
    // Shelf layout: place images left to right and start a new shelf when the row is full.
    struct Place {
        int x, y, scale;
    };
    std::vector<Place> places;
    // shelf is the tallest slot (image plus label) in the current row. When the next image and its
    // gap would pass 1700, the row ends and y moves down by that height plus one gap.
    int x = gap, y = gap, shelf = 0;
    for (const Art& art : arts) {
        int s = SheetScale(*art.entry);
        int w = art.entry->width * s, h = art.entry->height * s + label;
        if (x + w + gap > sheetWidth) {
            x = gap;
            y += shelf + gap;
            shelf = 0;
        }
        places.push_back({x, y, s});
        x += w + gap;
        shelf = std::max(shelf, h);
    }
    // The last shelf closes the sheet: its top, its tallest slot and a bottom gap.
    int height = y + shelf + gap;
    // An opaque sheet; the page colour and the checkerboard show through wherever an image is
    // transparent.
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sheetWidth, height);
    cairo_t* cr = cairo_create(sheet);
    SetColour(cr, pal::kPage);
    cairo_paint(cr);
    for (size_t i = 0; i < arts.size(); ++i) {
        const Art& art = arts[i];
        const Place& p = places[i];
        int w = art.entry->width * p.scale, h = art.entry->height * p.scale;
        // A faint checkerboard behind each image shows which pixels are transparent.
        for (int cy = 0; cy < h; cy += 8) {
            for (int cx = 0; cx < w; cx += 8) {
                // The 8-px squares alternate by the parity of (cx + cy) / 8, and the min trims the
                // last squares to the image's right and bottom edges.
                SetColour(cr, ((cx + cy) / 8) % 2 ? Rgb255(34, 42, 50) : Rgb255(27, 35, 43));
                cairo_rectangle(cr, p.x + cx, p.y + label + cy, std::min(8, w - cx), std::min(8, h - cy));
                cairo_fill(cr);
            }
        }
        cairo_save(cr);
        cairo_translate(cr, p.x, p.y + label);
        cairo_scale(cr, p.scale, p.scale);
        cairo_set_source_surface(cr, art.surface, 0, 0);
        // Nearest filtering keeps enlarged pixels as hard-edged blocks instead of blurring them.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        char caption[64];
        // The label goes in the 16-row strip above the image; entry 7 at 32x32 and scale 4 reads
        // "7  32x32  x4".
        std::snprintf(caption, sizeof caption, "%d  %dx%d  x%d", art.entry->id, art.entry->width, art.entry->height,
                      p.scale);
        Text(cr, caption, p.x, p.y + label / 2.0, 11, pal::kText, false, Align::Left);
    }
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(sheet, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(sheet);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Exactly two arguments starting with --sheet select the sheet; otherwise exactly one
    // argument, the output directory, is needed, and anything else prints the usage and exits with
    // 2. A lone --sheet is taken as a directory name.
    bool sheet = argc == 3 && std::strcmp(argv[1], "--sheet") == 0;
    if (!sheet && argc != 2) {
        std::fprintf(stderr, "usage: ldskinart OUTDIR | ldskinart --sheet FILE\n");
        return 2;
    }
    std::vector<Art> arts;
    bool ok = PaintAll(arts);
    // Files are written only if every image was painted. All surfaces are destroyed in either
    // case, and any painting or writing failure gives exit code 1.
    if (ok) ok = sheet ? WriteSheet(arts, argv[2]) : WriteImages(arts, argv[1]);
    for (Art& art : arts)
        cairo_surface_destroy(art.surface);
    return ok ? 0 : 1;
}
