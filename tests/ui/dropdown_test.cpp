// Dropdown lists on the real play screen, in process: where a list opens and
// how much of it shows. The list may use the whole window (8 units from its
// top and bottom), not only the scrolling body that holds the box.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// The play screen on one tab with its game config in a folder of its own.
struct PlayScreen : ConfigInstall, UiHarness {
    explicit PlayScreen(int tab) : UiHarness({"dropdown"}) {
        std::string install = U.install;
        U = UiState();
        U.root = U.install = U.package = install;
        U.screen = 3;
        g_tab = tab;
        frames(2);
    }
    ~PlayScreen() {
        ImGui::CloseCurrentPopup();
        g_demo_open.clear();
        U = UiState();
        U.install = dir.path;
        g_tab = 0;
    }
    // The open list's window, or nullptr.
    static ImGuiWindow* list() {
        ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
};

}  // namespace

TEST(Dropdown, ListUsesTheWholeWindowForItsRoom) {
    struct Case {
        const char* what;
        int tab;
        const char* id;
        int rows;           // entries of the list
        float min_shown;    // rows that must show at once
    } cases[] = {
        // The box at y 322: 130 units below it, 294 above; the 248 of the
        // list fit above, none of it behind a scrollbar.
        {"Frame limit, 8 entries, near the bottom of the General tab", 0, "fps", 8, 8},
        // The box at y 220: 232 below, 192 above; below it shows at least
        // 7 of 13 rows (5 when the body was its room).
        {"game language, 13 entries, on the Language tab", 1, "lang", 13, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayScreen p(c.tab);
        g_demo_open = c.id;
        p.frames(3);
        ImGuiWindow* w = PlayScreen::list();
        ASSERT_NE(w, nullptr) << "the list opened";
        float top = w->Pos.y, bottom = w->Pos.y + w->Size.y;
        EXPECT_GE(top, 8);
        EXPECT_LE(bottom, 472);
        EXPECT_GE((w->Size.y - 8) / 30, c.min_shown) << "rows shown";
        if (c.min_shown >= c.rows) EXPECT_EQ(w->ScrollMax.y, 0) << "no scrollbar";
        else EXPECT_GT(w->ScrollMax.y, 0) << "the rest scrolls";
        EXPECT_TRUE(top < 72 || bottom > 400) << "reaches beyond the body";
    }
}
