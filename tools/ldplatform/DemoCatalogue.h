#pragma once

#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace ld {

// The demo catalogue in a state folder: the packages in packages/ with their checksum lists, and
// games.json, our own index of them (gid, task type, name, package files with size and digest),
// and ldccGameInfo.xml, the catalogue file the client downloads. Everything is generated when
// games.json or any package file is missing, and only then, so a later start reads one small file.
class CDemoCatalogue {
public:
    explicit CDemoCatalogue(std::string stateDir);

    // Loads the catalogue, generating it first when something is missing. False, with `error`,
    // when it can be neither loaded nor generated.
    bool Prepare(std::string* error);

    const std::vector<CDemoGame>& Games() const { return m_games; }
    std::string PackagesDir() const { return m_stateDir + "packages/"; }
    std::string IndexPath() const { return m_stateDir + "games.json"; }
    std::string CataloguePath() const { return m_stateDir + kCatalogueFile; }

    // The catalogue file's name and the version its root carries; the data service announces
    // the same version, so a client that has the file is up to date.
    static constexpr const char* kCatalogueFile = "ldccGameInfo.xml";
    static constexpr int kCatalogueVersion = 1;

    // The catalogue file's text: one element per client game with its program's name, size and
    // MD5 digest (the game's start script) and its supported-systems mask.
    static std::string CatalogueText(const std::vector<CDemoGame>& games);

    // The component list the client keeps beside the catalogue: a few made-up runtime components
    // with the registry rule that tells whether each is present.
    static constexpr const char* kComponentsFile = "CompInfo.dat";
    static constexpr int kComponentsVersion = 1;
    static std::string ComponentsText();
    std::string ComponentsPath() const { return m_stateDir + kComponentsFile; }

    // The games of a fresh catalogue, without their package files.
    static std::vector<CDemoGame> Definitions();

private:
    bool Load();
    bool Generate(std::string* error);
    bool SaveIndex(std::string* error) const;
    bool SaveCatalogue(std::string* error) const;
    bool SaveComponents(std::string* error) const;

    const std::string m_stateDir;
    std::vector<CDemoGame> m_games;
};

}  // namespace ld
