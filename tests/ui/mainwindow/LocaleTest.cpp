// Chinese text must render in every window whatever locale the desktop session has: a UTF-8 one,
// "C", "C.UTF-8", or none at all. Each locale runs in a child process, since a locale is set
// once per process when the display is opened.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/Surface.h"
#include "platform/ui/Window.h"
#include "support/RunCommand.h"
#include "ui/mainwindow/TextLocale.h"

namespace ld {
namespace {

// Texts of the main window, its menus and boxes, in the fonts the windows draw them with.
constexpr const char* kTexts = "乐途坊 欢迎您,demo 游戏中心 我的游戏 下载管理 设置 帮助 该游戏不兼容您当前的系统版本";

TEST(ClientLocale, ChineseTextRendersInEveryLocale) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char* const environments[] = {
        "env -u LANG -u LANGUAGE -u LC_CTYPE LC_ALL=C",
        "env -u LC_ALL -u LANG -u LANGUAGE -u LC_CTYPE -u LC_MESSAGES",
        "env -u LANG -u LANGUAGE -u LC_CTYPE LC_ALL=C.UTF-8",
        "env LC_ALL=POSIX",
    };
    for (const char* environment : environments) {
        const auto run = ldtest::RunShell(std::string(environment) + " LDTEST_LOCALE_CHILD=1 '" + self +
                                          "' --gtest_filter=ClientLocaleChild.* 2>&1");
        EXPECT_EQ(run.exitCode, 0) << environment << "\n" << run.out;
        EXPECT_NE(run.out.find("UNKNOWN-GLYPHS=0\n"), std::string::npos) << environment << "\n" << run.out;
        EXPECT_NE(run.out.find("CODESET=UTF-8\n"), std::string::npos) << environment << "\n" << run.out;
    }
}

// The child of the test above: opens the display as the client does and lays the texts out.
TEST(ClientLocaleChild, LaysOutTheTexts) {
    if (!std::getenv("LDTEST_LOCALE_CHILD")) GTEST_SKIP() << "only run by ClientLocale";
    ASSERT_TRUE(UiInit());
    UseUtf8TextLocale();
    std::printf("CODESET=%s\n", nl_langinfo(CODESET));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    int unknown = 0;
    for (const CFont& font : {CFont(), CFont("微软雅黑", 22), CFont("宋体", 12, 700)}) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, font.Description());
        pango_layout_set_text(layout, kTexts, -1);
        unknown += pango_layout_get_unknown_glyphs_count(layout);
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        EXPECT_GT(logical.width, 100);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::printf("UNKNOWN-GLYPHS=%d\n", unknown);
    std::fflush(stdout);
}

} // namespace
} // namespace ld
