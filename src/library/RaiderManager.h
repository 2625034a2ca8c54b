#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "library/BaseManager.h"

namespace ld {

// One guide page ("raider") the user opened for a game; one "raider" element of Raiders.dat.
struct RaiderItem {
    int gid = 0; // the guide's own id
    std::string name;
    std::string url;
    int gameid = 0;
};

// The guide store (Raiders.dat). Its lock covers the list and the file.
class CRaiderManager : public CbaseManager {
public:
    // The process-wide store, loaded from the service table's RaiderPath on first use.
    static CRaiderManager& Instance();

    bool LoadIntoMem(const std::string& path) override;

    // Adds a guide unless one with the same gid, or the same url in any letter case, is there.
    bool AddRaider(int gid, int gameid, const std::string& name, const std::string& url);
    std::vector<RaiderItem> GetRaiders(int gameid);

private:
    std::mutex m_lock;
    std::vector<RaiderItem> m_raiders; // guarded by m_lock
};

} // namespace ld
