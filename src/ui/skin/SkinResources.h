// Skin resources: the images compiled into the program (see SkinCatalog.h for every id), loaded
// by id, and the process-wide images the toolkit shares.
//
// Thread: the loaders may run on any thread; CSkinShared and CScrollSkin belong to the UI thread
// (they keep unsynchronised process-wide state, created on first use and kept until exit).
#pragma once

#include "ui/skin/SkinImage.h"

#include <memory>
#include <string>
#include <vector>

namespace ld {

// The resource path of a skin id, e.g. "/ldsoft/skin/137.png".
std::string SkinResourcePath(int id);

// Copies the bytes of a skin resource; false when the program carries no such resource or it is empty.
bool ReadSkinResource(int id, std::vector<uint8_t>& bytes);

// A new image decoded from the skin resource; null when it is missing, empty or does not decode.
std::unique_ptr<CSkinImage> LoadSkinImage(int id);

// A new DIB image decoded from the skin resource, premultiplied when asked; null as above.
std::unique_ptr<CSkinDib> LoadSkinDib(int id, bool premultiply);

// A new opaque DIB image of the resource scaled to width x height (the dialog background bitmap
// is loaded at the size of its form). Null as above or for an empty size.
std::unique_ptr<CSkinDib> LoadSkinBitmap(int id, int width, int height);

// Writes the resource bytes unchanged to the file (created or truncated). True only when the whole
// resource was written; a partly written file is left in place.
bool ExtractSkinResource(int id, const std::string& path);

// The shared images: each is decoded on its first request and kept for the life of the process,
// so no control decodes while painting. Null when the image is missing (and asked again later).
class CSkinShared {
public:
    static const CSkinImage* Image(int id);
    static const CSkinDib* Dib(int id, bool premultiply);
};

// The scroll bar images 173 (up arrow), 174 (down arrow) and 175 (thumb), loaded as DIB images
// without premultiplication by the first scroll bar and released with the last: every scroll bar
// holds one CScrollSkin for its lifetime.
class CScrollSkin {
public:
    CScrollSkin();
    ~CScrollSkin();
    CScrollSkin(const CScrollSkin&) = delete;
    CScrollSkin& operator=(const CScrollSkin&) = delete;

    const CSkinDib* Up() const;
    const CSkinDib* Down() const;
    const CSkinDib* Thumb() const;

    // Draws the thumb at its natural width: top cap (rows 0-9) at top, bottom cap (rows 54-63) at
    // top + length - 10, and row 10 stretched between them when the thumb is longer than 20.
    void PaintThumb(cairo_t* cr, int x, int top, int length) const;

    // How many scroll bars hold the images now.
    static int UseCount();
};

} // namespace ld
