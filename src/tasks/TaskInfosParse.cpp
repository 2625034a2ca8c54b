// The package infos: the JSON answer of the data service for a task, read into the task's fields.
#include "tasks/TaskInfosParse.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "download/PackageLink.h"
#include "platform/MD5.h"

namespace ld {
namespace {

// A string value of the infos; a missing key or null reads as `fallback`. Numbers and booleans
// are taken as their text; arrays and objects make JsonCpp throw, which fails the whole parse.
std::string Text(const Json::Value& root, const char* key, const char* fallback = "") {
    // On a const value, looking up a key that is absent yields a null value rather than adding
    // one, so a missing key and an explicit null both take the fallback below.
    const Json::Value& value = root[key];
    if (value.isNull()) return fallback;
    return value.asString();
}

// A string flag is true only for "1", "true", "True" or "TRUE", so "yes" or "0" read false; a
// number reads true when nonzero, and an array or object throws into ParseInfos' catch.
bool Flag(const Json::Value& root, const char* key) {
    const Json::Value& value = root[key];
    if (value.isString()) {
        std::string text = value.asString();
        return text == "1" || text == "true" || text == "True" || text == "TRUE";
    }
    return !value.isNull() && value.asBool();
}

// Games read "comids" and web games their page texts; "widthheight" falls back to "0*0" so that
// CompleteWebGame's "%d*%d" scan always gets two numbers.
void ReadGameOrWebGame(const Json::Value& root, int type, TaskInfos* infos) {
    infos->name = Text(root, "name");
    infos->logo = Text(root, "logo");
    infos->pageUrl = Text(root, "url");
    std::string link = Text(root, "files");
    // An empty "files" leaves the URL empty, which makes ParseInfos return false.
    infos->url = link.empty() ? std::string() : DecodePackageLink(link);
    std::string digest = Text(root, "packagemd5");
    // Without "packagemd5" the digest keeps its default, which the task treats as having no
    // digest.
    if (!digest.empty()) infos->digest = TextToDigest(digest);
    if (type == kTaskWebGame) {
        infos->description = Text(root, "description");
        infos->keyboards = Text(root, "keyboards");
        infos->windowSize = Text(root, "widthheight", "0*0");
    } else {
        infos->compIds = Text(root, "comids");
    }
}

void ReadHardware(const Json::Value& root, HardwareTexts* hardware) {
    std::string cpu = Text(root, "cpu");
    std::string ram = Text(root, "ram");
    std::string graphics = Text(root, "graphics");
    // All three texts are read first, but nothing is added unless "showhardware" is present and
    // not empty; even then an empty text adds no entry.
    if (Text(root, "showhardware").empty()) return;
    if (!cpu.empty()) hardware->entries.emplace_back("CPU", cpu);
    if (!ram.empty()) hardware->entries.emplace_back("内存", ram);
    if (!graphics.empty()) hardware->entries.emplace_back("显卡", graphics);
}

} // namespace

bool ParseInfos(int type, const std::string& body, TaskInfos* infos, HardwareTexts* hardware, std::string* error) {
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
            if (error) *error = errors;
            return false;
        }
        // A JSON null document passes and yields empty fields, so it fails later on the missing
        // URL; an array or scalar root is refused without any error text.
        if (!root.isObject() && !root.isNull()) return false;
        TaskInfos read;
        HardwareTexts texts;
        switch (type) {
        case kTaskGame:
        case kTaskWebGame:
            ReadGameOrWebGame(root, type, &read);
            if (type == kTaskGame) ReadHardware(root, &texts);
            break;
        case kTaskComp:
            read.name = Text(root, "name");
            read.logo = Text(root, "logo");
            read.url = Text(root, "fileurl");
            break;
        case kTaskTool:
            read.name = Text(root, "title");
            read.url = Text(root, "fileurl");
            read.launcher = Text(root, "launcher");
            read.runParams = Text(root, "params");
            read.inGameFolder = Flag(root, "ingamefolder");
            break;
        default:
            return false;
        }
        *infos = std::move(read);
        if (hardware) *hardware = std::move(texts);
        return !infos->url.empty();
    } catch (const std::exception& thrown) {
        if (error) *error = thrown.what();
        return false;
    }
}

bool IsEmptyInfos(const std::string& body) {
    try {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return false;
        // For example, "{}" and "null" give true, while "[]" and "{\"name\":\"\"}" give false.
        return root.isNull() || (root.isObject() && root.empty());
    } catch (const std::exception&) {
        return false;
    }
}

// Neither hardware texts nor error text are asked for.
bool ParseTaskInfos(int type, const std::string& body, TaskInfos* infos) {
    return ParseInfos(type, body, infos, nullptr, nullptr);
}

} // namespace ld
