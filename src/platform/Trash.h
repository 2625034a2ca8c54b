#pragma once

#include <string>

namespace ld {

enum class ETrashResult {
    kTrashed, // moved into a freedesktop trash, restorable
    kDeleted, // no trash could take it, so it was deleted for good (and logged by the caller)
    kMissing, // nothing at the path
    kFailed,  // neither moving nor deleting worked
};

// $XDG_DATA_HOME/Trash, default ~/.local/share/Trash (no trailing "/").
std::string HomeTrashDir();

// Moves a file or folder with everything in it to the freedesktop trash of its file system: the
// home trash when the path lies on the home trash's file system, otherwise $topdir/.Trash/$uid
// (when the administrator prepared it) or $topdir/.Trash-$uid. Each entry gets files/NAME and
// info/NAME.trashinfo (original path, deletion time). When no trash can take the path it is
// deleted instead; `trashDir` (optional) receives the trash folder used.
ETrashResult MoveToTrash(const std::string& path, std::string* trashDir = nullptr);

} // namespace ld
