#pragma once

#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace Json {
class Value;
}

namespace ld {

// The demo catalogue in a state folder: the packages in packages/ with their checksum lists;
// games.json, our own index of them with one array per kind ("games", "webgames", "tools",
// "components"; each entry with its id, task type, name, what the platform tells about it and its
// package files with size and digest); ldccGameInfo.xml, the catalogue file the client downloads;
// and CompInfo.dat, the component list. Everything is generated when games.json, an entry of the
// current definitions or any package file is missing, and only then, so a later start reads one
// small file.
class CDemoCatalogue {
public:
    explicit CDemoCatalogue(std::string stateDir);

    // Loads the catalogue, generating it first when something is missing. False, with `error`,
    // when it can be neither loaded nor generated.
    bool Prepare(std::string* error);

    // Every entry of every kind, in the order of Definitions.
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

    // What a demo component's setup script adds to a Wine prefix so that the component list's
    // rule finds the component afterwards: the registry file ("system.reg" for HKLM, "user.reg"
    // for HKCU) and its lines in Wine's format. Both empty for an id that is no component.
    struct CRegistryMark {
        std::string file;
        std::string lines;
    };
    static CRegistryMark ComponentRegistryMark(uint32_t id);

    // The entries of a fresh catalogue, without their package files: the client games first (in
    // id order from 1001), then the web games, the tools and the runtime components.
    static std::vector<CDemoGame> Definitions();

private:
    static void AddWebGames(std::vector<CDemoGame>* games);
    static void AddTools(std::vector<CDemoGame>* games);
    bool Load();
    // Reads an index entry's package files, which must all be on disk with their recorded size.
    bool LoadFiles(const Json::Value& files, CDemoGame* game) const;
    bool Generate(std::string* error);
    bool SaveIndex(std::string* error) const;
    bool SaveCatalogue(std::string* error) const;
    bool SaveComponents(std::string* error) const;

    const std::string m_stateDir;
    std::vector<CDemoGame> m_games;
};

} // namespace ld
