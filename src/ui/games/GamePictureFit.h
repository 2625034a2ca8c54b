// The picture scaler the client gives the games core: web games' logos are fitted to the tile's
// picture frame. It decodes pictures, which the engine leaves to the front end.
//
// Thread: any; it touches only the file it is given.
#pragma once

#include <string>

namespace ld {

// Scales a JPEG picture to width x height and saves it again (whole, through a temporary file)
// when its size differs; false when it cannot be read or written.
bool FitPictureToFrame(const std::string& path, int width, int height);

} // namespace ld
