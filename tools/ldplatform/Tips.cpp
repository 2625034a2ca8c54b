/*
 * Keeps the tips in an id-keyed map under one mutex, together with the ids of the current start
 * tip and timed tip, and serves them through routes registered on an httplib server. The
 * constructor adds one start tip and one timed tip. The control route adds a tip under a new id
 * and points the current start or timed id at it; older tips stay in the map and can still be
 * fetched by id. A tip's picture is drawn with Cairo on its first request and kept per id.
 */
#include "Tips.h"

#include <cairo.h>
#include <httplib.h>
#include <json/json.h>

#include <cmath>
#include <cstdlib>

namespace ld {
namespace {

constexpr const char* kFontFace = "WenQuanYi Zen Hei";

// Cairo's PNG stream callback: each chunk is appended to the std::string passed as the closure, so
// the PNG is built in memory.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The font is selected on every call because callers pass different sizes.
void ShowText(cairo_t* cr, const std::string& text, double x, double y, double size) {
    cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

} // namespace

CPlatformTips::CPlatformTips(std::function<std::string()> origin, std::function<std::string()> portalOrigin)
    : m_origin(std::move(origin)), m_portalOrigin(std::move(portalOrigin)) {
    // The constructor calls AddLocked without taking m_lock, since no other thread can reach the
    // object yet.
    CTip start;
    start.start = true;
    start.showSeconds = kStartShowSeconds;
    start.title = "欢迎来到乐途坊";
    start.imageLink = "/help.html";
    m_startId = AddLocked(start);
    CTip timed;
    // The time is fixed once, kTimedAfterSeconds after the object is built.
    timed.time = TimeText(std::time(nullptr) + kTimedAfterSeconds);
    timed.title = "新游戏上架了";
    timed.imageLink = "/";
    m_timedId = AddLocked(timed);
}

int32_t CPlatformTips::AddLocked(CTip tip) {
    // Ids count up from 1 and are never reused; any id already on the tip is overwritten.
    tip.id = m_nextId++;
    const int32_t id = tip.id;
    m_tips[id] = std::move(tip);
    return id;
}

std::string CPlatformTips::TimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[48];
    // Fields are not zero-padded, so five past nine reads "9:5:0".
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string CPlatformTips::DrawPicture(int32_t id, const std::string& title, const std::string& line) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
    cairo_t* cr = cairo_create(surface);
    // A warm gradient that turns with the id, so that two tips never look alike.
    const double turn = std::fmod(id * 0.37, 1.0);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kPictureWidth, kPictureHeight);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.95, 0.55 + 0.3 * turn, 0.15);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.55, 0.1, 0.25 + 0.4 * turn);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_arc(cr, kPictureWidth - 60, 40, 70, 0, 2 * M_PI);
    cairo_fill(cr);
    // The title is drawn twice: dark and one pixel down-right as a shadow, then white on top.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    ShowText(cr, title, 21, 71, 26);
    cairo_set_source_rgb(cr, 1, 1, 1);
    ShowText(cr, title, 20, 70, 26);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    ShowText(cr, line, 20, 110, 14);
    cairo_destroy(cr);
    std::string png;
    // A failed encode returns an empty string, which the picture route answers with 404.
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return png;
}

std::string CPlatformTips::IdsJson() {
    std::lock_guard guard(m_lock);
    Json::Value root;
    root["tipsid"] = std::to_string(m_startId);
    root["ttipsid"] = std::to_string(m_timedId);
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

std::string CPlatformTips::TipJson(int32_t id) {
    std::lock_guard guard(m_lock);
    auto it = m_tips.find(id);
    if (it == m_tips.end()) return {};
    const CTip& tip = it->second;
    Json::Value root;
    root["ttext"] = tip.title;
    root["timageurl"] =
        tip.image.empty() ? m_origin() + "/clients/ad/images/" + std::to_string(tip.id) + ".png" : tip.image;
    root["ttextlink"] = m_portalOrigin() + "/";
    // rfind with position 0 tests for a prefix. A whole URL is kept as it is, and a path gets the
    // portal origin in front.
    root["timagelink"] = tip.imageLink.rfind("http", 0) == 0 ? tip.imageLink : m_portalOrigin() + tip.imageLink;
    // A start tip carries "tshowtime" and a timed tip "ttime"; never both.
    if (tip.start)
        root["tshowtime"] = std::to_string(tip.showSeconds);
    else
        root["ttime"] = tip.time;
    return Json::writeString(Json::StreamWriterBuilder(), root);
}

std::string CPlatformTips::Picture(int32_t id) {
    std::lock_guard guard(m_lock);
    auto it = m_tips.find(id);
    if (it == m_tips.end()) return {};
    // operator[] inserts an empty entry, and empty means not drawn yet, so a failed drawing is
    // tried again on the next request. Drawing runs under m_lock, so other tip requests wait for
    // it.
    std::string& picture = m_images[id];
    if (picture.empty()) {
        const std::string line = it->second.start ? "点击查看新手帮助" : "点击进入游戏中心";
        picture = DrawPicture(id, it->second.title, line);
    }
    return picture;
}

void CPlatformTips::Register(httplib::Server& server) {
    server.Get("/clients/ad", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(IdsJson(), "application/json; charset=utf-8");
    });
    server.Get(R"(/clients/ad/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        // An id that is not in the map gives an empty string and a 404.
        const std::string json = TipJson(std::atoi(req.matches[1].str().c_str()));
        if (json.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(json, "application/json; charset=utf-8");
    });
    server.Get(R"(/clients/ad/images/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string png = Picture(std::atoi(req.matches[1].str().c_str()));
        if (png.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(png, "image/png");
    });
    server.Post("/_control/tips", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string kind = req.get_param_value("kind");
        CTip tip;
        // An empty image parameter means the tip uses its drawn picture.
        tip.image = req.get_param_value("image");
        if (req.has_param("link")) tip.imageLink = req.get_param_value("link");
        if (kind == "start") {
            tip.start = true;
            // Without "showtime", atoi of the empty value gives 0.
            tip.showSeconds = std::atoi(req.get_param_value("showtime").c_str());
            tip.title = "欢迎来到乐途坊";
            if (tip.imageLink.empty()) tip.imageLink = "/help.html";
        } else if (kind == "timed") {
            // "in" takes precedence over "time". A "time" value is passed on as written.
            tip.time = req.has_param("in") ? TimeText(std::time(nullptr) + std::atoi(req.get_param_value("in").c_str()))
                                           : req.get_param_value("time");
            tip.title = "限时活动开始了";
            if (tip.imageLink.empty()) tip.imageLink = "/";
        } else {
            // Any other kind is refused with 400 and nothing is added.
            res.status = 400;
            return;
        }
        std::lock_guard guard(m_lock);
        const bool start = tip.start;
        const int32_t id = AddLocked(std::move(tip));
        (start ? m_startId : m_timedId) = id;
        res.set_content(std::to_string(id), "text/plain");
    });
}

} // namespace ld
