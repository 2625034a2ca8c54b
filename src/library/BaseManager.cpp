#include "library/BaseManager.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/Config.h"
#include "app/Log.h"
#include "platform/FileUtil.h"

namespace ld {

namespace {

constexpr const char* kDeclaration = "xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"";
constexpr const char* kRootName = "MANAGER";
constexpr int kMaxBadCopies = 10;

} // namespace

bool CbaseManager::LoadIntoMem(const std::string&) {
    return false;
}

bool CbaseManager::Load(const std::string& path) {
    {
        std::lock_guard lock(m_errorLock);
        m_filePath = path;
    }
    tinyxml2::XMLDocument probe;
    if (!ParseFile(path, probe)) {
        KeepDamagedFileAside(path);
        if (!CreateEmptyStore(path)) {
            SetLastError("create xml error");
            return false;
        }
    }
    if (!LoadIntoMem(path)) {
        SetLastError("LoadIntoMem error");
        return false;
    }
    return true;
}

// A store file that exists but does not parse may still hold the user's records (a hand edit, a
// disk fault); it is renamed out of the way instead of being truncated, and the log says where it
// went. The line is written whatever the debug switch says: this is the only trace of the loss.
void CbaseManager::KeepDamagedFileAside(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.find_first_not_of(" \t\r\n") == std::string::npos) return;
    std::string target = path + ".bad";
    for (int n = 1; n < kMaxBadCopies && FileExists(target); ++n)
        target = path + ".bad." + std::to_string(n);
    if (std::rename(path.c_str(), target.c_str()) == 0) {
        LogLine("store file " + path + " does not parse; kept it as " + target + " and started an empty store");
    } else {
        LogErrorLine("store file " + path + " does not parse and cannot be renamed to " + target);
    }
}

bool CbaseManager::CreateEmptyStore(const std::string& path) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLDeclaration* declaration = doc.NewDeclaration(kDeclaration);
    tinyxml2::XMLElement* root = doc.NewElement(kRootName);
    if (!declaration || !root) return false;
    doc.InsertFirstChild(declaration);
    doc.InsertEndChild(root);
    if (SaveFile(doc, path)) return true;
    ErrorLogF("cannot create store file %s", path.c_str());
    return false;
}

void CbaseManager::RemoveItemByGid(const std::string& path, int gid) {
    tinyxml2::XMLDocument doc;
    if (!ParseFile(path, doc)) return;
    tinyxml2::XMLElement* root = Root(doc);
    if (!root) return;
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement("game")) {
        if (IntAttribute(e, "gid") == gid) {
            root->DeleteChild(e);
            break;
        }
    }
    if (!SaveFile(doc, path)) ErrorLogF("cannot save store file %s", path.c_str());
}

std::string CbaseManager::LastError() const {
    std::lock_guard lock(m_errorLock);
    return m_lastError;
}

void CbaseManager::SetLastError(std::string text) {
    std::lock_guard lock(m_errorLock);
    m_lastError = std::move(text);
}

std::string CbaseManager::FilePath() const {
    std::lock_guard lock(m_errorLock);
    return m_filePath;
}

void CbaseManager::SetLoadFileError(const std::string& path) {
    SetLastError("load file error, file=" + path);
}

bool CbaseManager::ParseFile(const std::string& path, tinyxml2::XMLDocument& doc) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    return doc.Parse(bytes.data(), bytes.size()) == tinyxml2::XML_SUCCESS && doc.FirstChildElement() != nullptr;
}

bool CbaseManager::SaveFile(const tinyxml2::XMLDocument& doc, const std::string& path) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    std::string_view text(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    return WriteFileAtomic(path, text);
}

tinyxml2::XMLElement* CbaseManager::Root(tinyxml2::XMLDocument& doc) {
    return doc.FirstChildElement();
}

int CbaseManager::ParseAtoi(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int CbaseManager::IntAttribute(const tinyxml2::XMLElement* element, const char* name) {
    return element ? ParseAtoi(element->Attribute(name)) : 0;
}

std::string CbaseManager::TextAttribute(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? std::string(value) : std::string();
}

bool CbaseManager::WriteInt(tinyxml2::XMLElement* element, const char* name, int value) {
    if (!element || !name) {
        SetLastError("node or attname is null");
        return false;
    }
    element->SetAttribute(name, value);
    return true;
}

tinyxml2::XMLElement* CbaseManager::ItemElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, bool isNew,
                                                const char* name, const char* idAttribute, int id) {
    if (isNew) {
        const tinyxml2::XMLElement* first = root->FirstChildElement();
        tinyxml2::XMLElement* element = doc.NewElement(first ? first->Name() : name);
        if (!element) SetLastError("NewXmlNode ITEM error");
        return element;
    }
    const std::string idText = std::to_string(id);
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement(name))
        if (TextAttribute(e, idAttribute) == idText) return e;
    SetLastError("get nodes value error");
    return nullptr;
}

bool CbaseManager::FinishItemChange(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root,
                                    tinyxml2::XMLElement* element, bool isNew, bool attributesWritten,
                                    const std::string& path) {
    if (!attributesWritten) {
        SetLastError(isNew ? "add xml node attribute error" : "change xml node attribute error");
        if (isNew) doc.DeleteNode(element);
        return false;
    }
    if (isNew) root->InsertEndChild(element);
    if (!SaveFile(doc, path)) {
        SetLastError("save file error, file=" + path);
        return false;
    }
    return true;
}

bool CbaseManager::WriteText(tinyxml2::XMLElement* element, const char* name, const char* value) {
    if (!element || !name || !value) {
        SetLastError("node or attname or value is null");
        return false;
    }
    element->SetAttribute(name, value);
    return true;
}

} // namespace ld
