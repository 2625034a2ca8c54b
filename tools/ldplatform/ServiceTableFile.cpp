/*
 * Produces the client's service table with each of the five service hosts rewritten to this
 * platform's loopback port, plus the statistics server's address and port, and writes it as an XML
 * configuration file. Write serialises what Build returns.
 */
#include "ServiceTableFile.h"

#include "app/ServiceTable.h"
#include "app/XmlDoc.h"
#include "platform/Paths.h"

namespace ld {

std::map<std::string, std::string> CServiceTableFile::Build(const CPlatformServer& server,
                                                            const std::string& clientDataDir) {
    const std::pair<const char*, EPlatformRole> hosts[] = {
        {kDataServiceHost, EPlatformRole::kData}, {kUserServiceHost, EPlatformRole::kUser},
        {kContentHost, EPlatformRole::kContent},  {kPortalHost, EPlatformRole::kPortal},
        {kWebGameHost, EPlatformRole::kWebGame},
    };
    std::map<std::string, std::string> table =
        CServiceTable::Defaults(clientDataDir.empty() ? std::string() : WithTrailingSlash(clientDataDir));
    if (clientDataDir.empty()) {
        for (const std::string& key : CServiceTable::ClientDataKeys())
            table.erase(key);
    }
    for (auto& [key, value] : table) {
        for (const auto& [host, role] : hosts) {
            const std::string prefix = host;
            // The host must end where the value's host ends: "http://data.x" is not "http://data.xy".
            if (value.compare(0, prefix.size(), prefix) != 0) continue;
            if (value.size() > prefix.size() && value[prefix.size()] != '/' && value[prefix.size()] != '?') continue;
            value = "http://127.0.0.1:" + std::to_string(server.Port(role)) + value.substr(prefix.size());
            break;
        }
    }
    // These are added after the rewrite loop, so the loopback values are never matched against the
    // hosts.
    table[kStatHostKey] = "127.0.0.1";
    table[kStatPortKey] = std::to_string(server.StatPort());
    return table;
}

bool CServiceTableFile::Write(const std::string& path, const CPlatformServer& server,
                              const std::string& clientDataDir) {
    CXmlDoc doc;
    doc.SetDoc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    doc.AddElem("Config");
    doc.IntoElem();
    // The map is ordered, so the elements come out sorted by key.
    for (const auto& [key, value] : Build(server, clientDataDir))
        doc.AddElem(key, value);
    return doc.Save(path);
}

} // namespace ld
