#pragma once

#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace ld {

// The demo catalogue in a state folder: the packages in packages/ with their checksum lists, and
// games.json, our own index of them (gid, task type, name, package files with size and digest).
// Everything is generated when games.json or any package file is missing, and only then, so a
// later start reads one small file.
class CDemoCatalogue {
public:
    explicit CDemoCatalogue(std::string stateDir);

    // Loads the catalogue, generating it first when something is missing. False, with `error`,
    // when it can be neither loaded nor generated.
    bool Prepare(std::string* error);

    const std::vector<CDemoGame>& Games() const { return m_games; }
    std::string PackagesDir() const { return m_stateDir + "packages/"; }
    std::string IndexPath() const { return m_stateDir + "games.json"; }

    // The games of a fresh catalogue, without their package files.
    static std::vector<CDemoGame> Definitions();

private:
    bool Load();
    bool Generate(std::string* error);
    bool SaveIndex(std::string* error) const;

    const std::string m_stateDir;
    std::vector<CDemoGame> m_games;
};

}  // namespace ld
