#pragma once
// (being written) The interface below is fixed; the owner of this file may add to it.

#include <string>

namespace ld {

class CGameDetector {
public:
    static CGameDetector& Instance();

    // Builds the folder macro table on its first run; the version library calls it after
    // every load of the catalogue.
    void Refresh();
    // Starts the folder scan on a thread of its own and returns at once.
    void StartFolderScan();
    // Finds the folder of a game installed by a setup program: its folder and the program
    // path relative to that folder.
    bool FindInstalledGame(int gid, std::string* gameFolder, std::string* programPath);
    // Evaluates a detection rule against a folder.
    bool EvaluateRule(const std::string& rule, const std::string& folder);
};

}  // namespace ld
