// The catalogue of every skin image compiled into the program: its id, its size, how it is cut
// into frames and what it shows. The art generator (tools/skinart) draws exactly these images at
// exactly these sizes, and the controls read the frame layout from here instead of repeating
// numbers. Every image is stored as "<id>.png" under kSkinResourcePrefix in the program's
// GResource bundle.
//
// Frames: an image of `columns` x `rows` frames is cut into equal cells, column-major by state
// (normal, hover, pressed/selected, disabled) and row by variant, unless the text says otherwise.
#pragma once

#include <cstddef>

namespace ld {

// Resource paths are this prefix, the id in decimal and ".png", so the text-button face 156 is
// stored as the prefix followed by "156.png".
inline constexpr const char* kSkinResourcePrefix = "/ldsoft/skin/";

// One catalogue row. A frame is width / columns by height / rows pixels: 156 gives 340 / 4 = 85 by
// 27, the size CImgButton uses for text buttons, and 188 gives 152 / 2 = 76 by 78 / 3 = 26. Every
// row below divides evenly, so SkinFrameRect's integer division loses no pixels at the right or
// bottom edge.
struct SkinArtEntry {
    // The skin id FindSkinArt matches on, and the stem of the resource file name; ids are not
    // contiguous, for example 135 and 136 have no row.
    int id;
    // The size of the whole image with all its frames, in pixels, not the size of one frame.
    int width;
    int height;
    // Cells across, one per state in the order normal, hover, pressed or selected, disabled; 1
    // means the image is not cut across. Image 342 uses its 31 columns for levels instead of
    // states.
    int columns;
    // Cells down, one per variant; 188 has 3 rows (pause, resume, install), each with its own
    // normal and hover columns.
    int rows;
    // Free text describing the image; where an image is not cut into plain equal frames it gives
    // the pixel ranges instead, such as the cap rows of the scroll thumb 175 or the used 176x131
    // area of 295.
    const char* what;
};

// Sorted by id.
inline constexpr SkinArtEntry kSkinArt[] = {
    {133, 48, 48, 1, 1, "application icon (window and tray icon)"},
    {134, 523, 353, 1, 1, "CBaseForm background: caption band (30 rows) over the dialog body; scaled to the form"},
    {137, 52, 13, 4, 1, "check-box glyphs 13x13: unchecked, checked, disabled unchecked, disabled checked"},
    {140, 48, 12, 4, 1, "radio-button glyphs 12x12: unchecked, checked, disabled unchecked, disabled checked"},
    {147, 99, 22, 3, 1, "caption close button 33x22: normal, hover, pressed"},
    {149, 62, 19, 1, 1,
     "progress bar pieces: 0-19 track left, 20-39 track right (20 body), 40-49 fill start, "
     "50-59 fill end (50 body), 60-61 stripe"},
    {153, 144, 22, 2, 1, "settings tab \"界面设置\" 72x22: normal, selected"},
    {154, 112, 28, 4, 1, "browser refresh button 28x28: normal, hover, pressed, disabled"},
    {155, 414, 21, 3, 1, "add-local-game button with caption 138x21: normal, hover, pressed"},
    {156, 340, 27, 4, 1, "text-button face 85x27: normal, hover, pressed, disabled (text drawn by the button)"},
    {157, 312, 36, 3, 1, "main tab \"我的游戏\" 104x36: normal, hover, selected"},
    {158, 312, 36, 3, 1, "main tab \"下载管理\" 104x36: normal, hover, selected"},
    {159, 144, 22, 2, 1, "settings tab \"下载设置\" 72x22: normal, selected"},
    {163, 312, 36, 3, 1, "main tab \"游戏中心\" 104x36: normal, hover, selected"},
    {164, 112, 28, 4, 1, "browser forward button 28x28: normal, hover, pressed, disabled"},
    {169, 99, 22, 3, 1, "caption maximise button 33x22: normal, hover, pressed"},
    {170, 99, 22, 3, 1, "caption minimise button 33x22: normal, hover, pressed"},
    {171, 112, 28, 4, 1, "browser back button 28x28: normal, hover, pressed, disabled"},
    {173, 16, 20, 1, 1, "scroll bar up arrow"},
    {174, 16, 20, 1, 1, "scroll bar down arrow"},
    {175, 16, 64, 1, 1, "scroll thumb: rows 0-9 top cap, row 10 body (stretched), rows 54-63 bottom cap"},
    {177, 224, 22, 4, 1, "\"浏览\" image button with caption 56x22: normal, hover, pressed, disabled"},
    {181, 382, 290, 1, 1, "login dialog background; its top 60 rows are the drag band"},
    {188, 152, 78, 2, 3, "download action button 76x26: columns normal, hover; rows pause, resume, install"},
    {190, 68, 68, 1, 1, "default user avatar"},
    {192, 192, 48, 4, 1, "message-box icons 48x48: question, warning, star, greeting bubble"},
    {202, 1600, 400, 1, 1, "CSkinWnd background: top 160 rows and bottom 160 rows are used"},
    {289, 228, 213, 1, 1, "game tile highlight, blended over the whole tile"},
    {290, 176, 131, 1, 1, "frame blended over a tile's picture"},
    {291, 80, 16, 2, 1, "tile button face 40x16: normal, highlighted"},
    {292, 81, 105, 1, 1, "operations drop-down background (last row stretched)"},
    {293, 133, 105, 1, 1, "tools drop-down background (last row stretched)"},
    {294, 58, 18, 1, 1, "drop-down entry highlight: columns 0-56 left part, 56 body, 57 right edge"},
    {295, 180, 135, 1, 1, "default game picture; its 176x131 area from (2, 2) is used"},
    {296, 176, 131, 1, 1, "backdrop behind a program icon"},
    {301, 32, 32, 1, 1, "start page status image \"loading\""},
    {302, 32, 32, 1, 1, "start page status image \"alert\""},
    {303, 32, 32, 1, 1, "start page status image \"waiting\""},
    {304, 60, 48, 2, 2, "grid view toggle 30x24: columns normal, hover; rows inactive, active"},
    {305, 60, 48, 2, 2, "detailed view toggle 30x24: columns normal, hover; rows inactive, active"},
    {306, 186, 31, 1, 1, "selected game list item background"},
    {307, 186, 14, 1, 1, "separator drawn under every game list item"},
    {309, 1200, 240, 2, 1, "empty-library banner 600x240: normal, hover"},
    {313, 2, 32, 1, 1, "header strip, stretched over the width of page headers and the navigation bar"},
    {316, 340, 27, 4, 1, "dialog text-button face 85x27: normal, hover, pressed, disabled"},
    {325, 60, 36, 3, 2, "web game sound button 20x18: normal, hover, pressed; rows sound on, muted"},
    {326, 144, 22, 2, 1, "settings tab \"老板键\" 72x22: normal, selected"},
    {327, 44, 22, 2, 1, "tips popup close box 22x22: normal, hover"},
    {328, 201, 128, 1, 1, "window frame left piece: top 90 rows header band, bottom 20 rows footer band"},
    {329, 200, 128, 1, 1, "window frame middle tile (repeated every 200 pixels)"},
    {330, 5, 702, 1, 1, "window frame right piece: top 90 rows header, side border, bottom 20 rows footer"},
    {333, 195, 25, 1, 1, "navigation bar search box (edit at 10..165 x 7..24, button at 170..187)"},
    {334, 34, 17, 2, 1, "search button 17x17: normal, hover"},
    {335, 28, 20, 2, 1, "small close button 14x20: normal, hover"},
    {336, 216, 23, 3, 1, "navigation item \"单机游戏\" 72x23: normal, hover, selected"},
    {337, 216, 23, 3, 1, "navigation item \"网络游戏\" 72x23: normal, hover, selected"},
    {338, 216, 23, 3, 1, "navigation item \"小游戏\" 72x23: normal, hover, selected"},
    {339, 216, 23, 3, 1, "navigation item \"网页游戏\" 72x23: normal, hover, selected"},
    {340, 216, 23, 3, 1, "navigation item \"专题\" 72x23: normal, hover, selected"},
    {341, 60, 12, 1, 1, "level bar background: 7-column left cap, stretched middle, 7-column right cap"},
    {342, 930, 16, 31, 1, "level badges 30x16 for levels 1 to 31"},
    {344, 216, 23, 3, 1, "navigation item \"新游戏\" 72x23: normal, hover, selected"},
    {346, 24, 22, 1, 1, "application logo drawn at the top-left corner of skinned windows"},
    {347, 148, 28, 1, 1, "web game toolbar panel"},
    {348, 54, 20, 3, 1, "web game reload button 18x20: normal, hover, pressed"},
    {349, 216, 23, 3, 1, "navigation item \"首页\" 72x23: normal, hover, selected"},
    {563, 48, 32, 3, 2, "web game input lock 16x16: normal, hover, pressed; rows unlocked, locked"},
};

// Derived from the array size, so it follows added or removed rows without editing.
inline constexpr std::size_t kSkinArtCount = sizeof(kSkinArt) / sizeof(kSkinArt[0]);

// The catalogue entry of a skin id, or null when the program carries no such image.
constexpr const SkinArtEntry* FindSkinArt(int id) {
    // A linear scan: the sorted order is not relied on, and the first row would win if an id were
    // repeated. Being constexpr, it can also run at compile time, for example in a static_assert
    // that FindSkinArt(156)->columns is 4.
    for (const SkinArtEntry& entry : kSkinArt) {
        // Points into the static table, so the pointer stays valid for the whole program.
        if (entry.id == id) return &entry;
    }
    // Reached for any id without a row, such as 135 or a negative id.
    return nullptr;
}

} // namespace ld
