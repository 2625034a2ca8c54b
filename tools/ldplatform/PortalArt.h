#pragma once

#include <string>

#include "PackageBuilder.h"

namespace ld {

// The portal's pictures of a game, drawn with Cairo: a logo (a diagonal colour gradient with the
// game's name) and a wide background (a dark gradient with soft light spots and the name large
// and faint). Each game has its own colour, taken from its id, so the pictures stay the same
// from one generation to the next.
class CPortalArt {
public:
    // The size the client's lists draw a logo at.
    static constexpr int kLogoWidth = 120;
    static constexpr int kLogoHeight = 90;
    // The main window's page area, so the game page fills it without scaling.
    static constexpr int kBackgroundWidth = 1040;
    static constexpr int kBackgroundHeight = 560;

    // "<gid>_logo.png" and "<gid>_bg.png", the names the portal serves below "/images/".
    static std::string LogoName(uint32_t gid);
    static std::string BackgroundName(uint32_t gid);

    // Draws the game's logo and background into `imagesDir` unless they exist already. False,
    // with `error`, when a picture cannot be drawn or saved.
    static bool EnsureImages(const std::string& imagesDir, const CDemoGame& game, std::string* error);

    // The PNG bytes of each picture.
    static std::string DrawLogo(const CDemoGame& game);
    static std::string DrawBackground(const CDemoGame& game);

    // The image the start page loads to learn that the portal answers: a transparent 1 × 1 GIF.
    static std::string ProbeImage();
};

} // namespace ld
