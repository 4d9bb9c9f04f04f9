// The Mods tab driven as the player drives it, in process: the real frame in
// an offscreen window, with the mouse, the keyboard and a virtual gamepad.
// The mods tool of the install folder is a script of the test, and the
// listing the tab starts from is taken in directly.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media/media.h"
#include "mods/mods.h"
#include "prepare/prepare.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/texts.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// The play screen on its Mods tab over an install folder of its own whose
// mods tool is tool (Python source).
struct ModsTab : UiHarness {
    TempDir dir;
    EnvVar python{"QMRCH_PYTHON", nullptr};
    EnvVar deck{"SteamDeck", nullptr};

    explicit ModsTab(const std::string& tool) : UiHarness({"mods", true, 0, true}) {
        fs::create_directories(dir / "tools");
        fs::create_directories(dir / "deps/python/bin");
        fs::create_symlink("/usr/bin/python3", dir / "deps/python/bin/python3");
        write_file(dir / "tools/mods_code.py", tool);
        U = UiState();
        U.root = U.install = U.package = dir.path;
        g_cfg_at = 0;
        M = ModsState();
        U.screen = 3;
        g_tab = 3;
    }
    ~ModsTab() {
        setup_free(M.proc);
        M.proc = nullptr;
        ui_quit();
        M = ModsState();
        U = UiState();
        g_tab = 0;
        g_cfg_at = 0;
    }

    void listing(const char* json) {
        ASSERT_TRUE(mods_take(json));
        frames(2);
    }
    // Frames until the listing runs asked for so far have ended.
    bool settle(double secs = 20) {
        for (Uint64 end = SDL_GetTicks() + (Uint64)(secs * 1000); SDL_GetTicks() < end;) {
            frame();
            if (!M.proc && !M.again) return true;
            SDL_Delay(5);
        }
        return false;
    }

    static ImGuiID hit_id(const std::string& id) {
        ImGuiWindow* b = body();
        return b ? ImHashStr("hit", 0, ImHashStr(id.c_str(), 0, b->ID)) : 0;
    }
    void mouse_to(float x, float y) {
        ImGui::GetIO().AddMousePosEvent(x, y);
        frame();
    }
    void click(float x, float y) {
        mouse_to(x, y);
        ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
        frame();
        ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        frames(2);
    }
    // The y under which the mouse hovers the hit rectangle id in the column
    // x (its top edge, scanning down the body), or -1.
    float find_y(const std::string& id, float x) {
        ImGuiID want = hit_id(id);
        for (float y = 70; y < 405; y++) {
            mouse_to(x, y);
            if (GImGui->HoveredId == want) return y;
        }
        return -1;
    }
};

// The controls' identity of the card of listing entry k.
std::string card(int32_t k) { return mod_card_id(M.data["mods"][k]["name"].str("")); }

// Where the focus is among the cards: display row and column (0 Up, 1 Down,
// 2 the switch); false when it is elsewhere.
bool card_place(ImGuiID nav, int& row, int& col) {
    static const char* const SUFFIX[] = {"_up", "_dn", "_on"};
    for (size_t i = 0; i < M.order.size(); i++)
        for (int c = 0; c < 3; c++)
            if (nav == ModsTab::hit_id(card(M.order[i]) + SUFFIX[c])) {
                row = (int)i;
                col = c;
                return true;
            }
    return false;
}

enum Input { MOUSE, ENTER, PAD_A };
const char* const INPUT_NAMES[] = {"mouse", "Enter", "pad A"};

}  // namespace

// One activation of a move button moves its mod by exactly one place, with
// every kind of input; the focus follows the moved card and no later card
// sees the same press. Up on the first mod and Down on the last are off.
TEST(ModsInput, OneActivationIsOneSwap) {
    ModsTab tab("pass\n");
    const bool pad = tab.attach_pad({}, 2);
    const char* const THREE =
        R"({"mods":[{"name":"A","enabled":true},{"name":"B","enabled":true},{"name":"C","enabled":true}]})";
    tab.listing(THREE);
    // The rows' centres, from the switches (always enabled) of an untouched list.
    float rows[3];
    for (int i = 0; i < 3; i++) {
        rows[i] = tab.find_y(card(i) + "_on", 729) + 11;
        ASSERT_GT(rows[i], 11) << "row " << i << " is on screen";
    }
    float w_down = measure_text(g_media.body_medium, T("mod_down")) + 24;
    float w_up = measure_text(g_media.body_medium, T("mod_up")) + 24;
    const float x_down = 694 - w_down / 2, x_up = 694 - w_down - 6 - w_up / 2;

    struct Case {
        const char* name;
        int row, dir;
        const char* order;  // "mods_order" afterwards; "" when nothing moves
    } cases[] = {
        {"first down", 0, 1, "B|A|C"}, {"middle up", 1, -1, "B|A|C"}, {"middle down", 1, 1, "A|C|B"},
        {"last up", 2, -1, "A|C|B"},   {"first up", 0, -1, ""},       {"last down", 2, 1, ""},
    };
    for (Input input : {MOUSE, ENTER, PAD_A}) {
        if (input == PAD_A && !pad) continue;  // skipped below
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(INPUT_NAMES[input]) + ": " + c.name);
            bool enabled = *c.order != 0;
            if (input != MOUSE && !enabled) continue;  // a disabled button takes no focus
            fs::remove(tab.dir / "quillmarch.cfg");
            g_cfg_at = 0;
            tab.listing(THREE);
            ImGui::SetScrollY(UiHarness::body(), 0);
            tab.frame();
            const std::string target = card(c.row) + (c.dir < 0 ? "_up" : "_dn");
            if (input == MOUSE) {
                tab.click(c.dir < 0 ? x_up : x_down, rows[c.row]);
            } else {
                // The arrow keys or the d-pad, from wherever the focus is.
                ImGuiID want = ModsTab::hit_id(target);
                for (int step = 0; step < 30 && GImGui->NavId != want; step++) {
                    int row = -1, col = -1;
                    ImGuiDir d = ImGuiDir_Down;
                    if (card_place(GImGui->NavId, row, col)) {
                        int want_col = c.dir < 0 ? 0 : 1;
                        d = row < c.row ? ImGuiDir_Down : row > c.row ? ImGuiDir_Up
                            : col < want_col ? ImGuiDir_Right : ImGuiDir_Left;
                    } else if (GImGui->NavWindow && GImGui->NavWindow != UiHarness::body()) {
                        d = ImGuiDir_Up;  // the footer below the cards
                    }
                    if (input == ENTER) {
                        const ImGuiKey KEYS[] = {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow,
                                                 ImGuiKey_DownArrow};
                        tab.press(KEYS[d], 1);
                    } else {
                        const SDL_GamepadButton PADS[] = {SDL_GAMEPAD_BUTTON_DPAD_LEFT, SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
                                                          SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN};
                        tab.tap(PADS[d]);
                    }
                }
                ASSERT_EQ(GImGui->NavId, want) << "the focus reaches " << target;
                ASSERT_EQ(cfg_get("mods_order"), "") << "moving the focus moves nothing";
                if (input == ENTER) tab.press(ImGuiKey_Enter, 2);
                else tab.tap(SDL_GAMEPAD_BUTTON_SOUTH, 2);
            }
            tab.frames(3);
            g_cfg_at = 0;
            EXPECT_EQ(cfg_get("mods_order"), c.order);
            std::string shown;
            for (int32_t k : M.order) shown += std::string(shown.empty() ? "" : "|") + "ABC"[k];
            EXPECT_EQ(shown, enabled ? c.order : "A|B|C") << "what the tab shows";
            ASSERT_TRUE(tab.settle());
        }
    }
    if (!pad) GTEST_SKIP() << "no virtual gamepad for the pad cases: " << SDL_GetError();
}

// The mods tool lists the mods in the order stored, so a move comes back as
// a new listing in which each mod has another place. The keyboard and pad
// focus stays on the moved mod's button: pressing it again moves the same
// mod on, whether the new listing has arrived in between or not, and the
// page scrolls so that the moved mod's button stays in view. Also deep in a
// long list, where the cards out of view are not drawn and the page has to
// scroll to reach the mod.
TEST(ModsInput, TheFocusStaysWithTheMovedMod) {
    ModsTab tab(
        "import json\n"
        "lead = int(open('lead').read())\n"
        "names = ['F%02d' % i for i in range(lead)] + ['A', 'B', 'C', 'D', 'E'] +\\\n"
        "        ['G%02d' % i for i in range(10 if lead else 0)]\n"
        "order = []\n"
        "try:\n"
        "    for line in open('quillmarch.cfg').read().splitlines():\n"
        "        if line.startswith('mods_order='): order = line[11:].split('|')\n"
        "except OSError:\n"
        "    pass\n"
        "names = [n for n in order if n in names] + [n for n in names if n not in order]\n"
        "print(json.dumps({'mods': [{'name': n, 'enabled': True} for n in names]}))\n");
    const bool pad = tab.attach_pad({}, 2);
    for (int lead : {0, 40}) {
        // The listing the tab starts from, as the tool prints it before any move.
        std::string first = "{\"mods\":[", last;
        auto add = [&](const std::string& name) {
            first += std::string(first.back() == '[' ? "" : ",") + "{\"name\":\"" + name + "\",\"enabled\":true}";
        };
        char filler[16];
        for (int i = 0; i < lead; i++) std::snprintf(filler, sizeof filler, "F%02d", i), add(filler);
        for (const char* n : {"A", "B", "C", "D", "E"}) add(n);
        for (int i = 0; i < (lead ? 10 : 0); i++) std::snprintf(filler, sizeof filler, "G%02d", i), add(filler);
        first += "]}";
        write_file(tab.dir / "lead", std::to_string(lead));
        for (bool use_pad : {false, true}) {
            for (bool wait_for_listing : {true, false}) {
                SCOPED_TRACE(std::string(use_pad ? "pad A" : "Enter") +
                             (wait_for_listing ? ", the new listing in between" : ", pressed again at once") +
                             ", mods above A: " + std::to_string(lead));
                if (use_pad && !pad) continue;
                fs::remove(tab.dir / "quillmarch.cfg");
                g_cfg_at = 0;
                tab.listing(first.c_str());
                ImGui::SetScrollY(UiHarness::body(), 0);
                tab.frame();
                const ImGuiID a_down = ModsTab::hit_id(mod_card_id("A") + "_dn");
                // The arrow keys or the d-pad, from wherever the focus is, to
                // A's Down.
                for (int step = 0; step < 30 + 2 * lead && GImGui->NavId != a_down; step++) {
                    int row = -1, col = -1;
                    ImGuiDir d = ImGuiDir_Down;
                    if (card_place(GImGui->NavId, row, col)) {
                        d = row > lead ? ImGuiDir_Up : row < lead ? ImGuiDir_Down
                            : col < 1 ? ImGuiDir_Right : ImGuiDir_Left;
                    } else if (GImGui->NavWindow && GImGui->NavWindow != UiHarness::body()) {
                        d = ImGuiDir_Up;  // the footer below the cards
                    }
                    if (use_pad) {
                        const SDL_GamepadButton PADS[] = {SDL_GAMEPAD_BUTTON_DPAD_LEFT, SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
                                                          SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN};
                        tab.tap(PADS[d]);
                    } else {
                        const ImGuiKey KEYS[] = {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow,
                                                 ImGuiKey_DownArrow};
                        tab.press(KEYS[d], 1);
                    }
                }
                ASSERT_EQ(GImGui->NavId, a_down) << "the focus reaches A's Down";
                for (int press = 0; press < 3; press++) {
                    if (use_pad) tab.tap(SDL_GAMEPAD_BUTTON_SOUTH, 2);
                    else tab.press(ImGuiKey_Enter, 2);
                    if (wait_for_listing) {
                        ASSERT_TRUE(tab.settle());
                    }
                    EXPECT_EQ(GImGui->NavId, a_down) << "the focus left A after move " << press + 1;
                }
                tab.frames(2);
                ImGuiWindow* body = UiHarness::body();
                ASSERT_TRUE(body && GImGui->NavWindow);
                ImRect focus =
                    ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[GImGui->NavLayer]);
                EXPECT_TRUE(body->InnerClipRect.Contains(focus))
                    << "the moved mod's button is out of view: " << focus.Min.y << ".." << focus.Max.y << " in "
                    << body->InnerClipRect.Min.y << ".." << body->InnerClipRect.Max.y;
                if (lead) {
                    EXPECT_GT(body->Scroll.y, 0) << "the page scrolled down to the mod";
                }
                ASSERT_TRUE(tab.settle());
                g_cfg_at = 0;
                std::string order = cfg_get("mods_order");
                EXPECT_NE(order.find("B|C|D|A|E"), std::string::npos) << order;
                EXPECT_EQ(M.data["mods"][lead]["name"].str(""), "B") << "the tool's listing is in the new order";
                EXPECT_EQ(M.data["mods"][lead + 3]["name"].str(""), "A");
            }
        }
    }
    if (!pad) GTEST_SKIP() << "no virtual gamepad for the pad cases: " << SDL_GetError();
}

// Switching a cheat makes the code stale, which brings the note above the
// cards: its room is kept beforehand, so the switch stays under the mouse.
TEST(ModsInput, SwitchingACheatKeepsItUnderTheMouse) {
    ModsTab tab(
        "import json\n"
        "on = 'cheats_on=x' in open('quillmarch.cfg').read().splitlines()\n"
        "print(json.dumps({'mods': [{'name': 'Pack', 'enabled': True, 'cheats': [\n"
        "    {'kind': 'data', 'id': 'x', 'name': 'Speed'}]}],\n"
        "    'code': 'stale' if on else '', 'cheats_on': ['x'] if on else []}))\n");
    M.unfolded = {"Pack"};
    tab.listing(R"({"mods":[{"name":"Pack","enabled":true,"cheats":[{"kind":"data","id":"x","name":"Speed"}]}],)"
                R"("code":"","cheats_on":[]})");
    float y = tab.find_y(mod_card_id("Pack") + "_cx", 729);
    ASSERT_GT(y, 0);
    tab.click(729, y + 11);
    ASSERT_TRUE(tab.settle());
    EXPECT_EQ(M.data["code"].str(""), "stale") << "the tool saw the cheat switched on";
    tab.frames(2);
    EXPECT_EQ(GImGui->HoveredId, ModsTab::hit_id(mod_card_id("Pack") + "_cx")) << "the same switch is under the mouse";
    EXPECT_EQ(cfg_get("cheats_on"), "x");
}

// "Open mods folder" hands the folder to the desktop's opener; when there is
// none, or it ends with an error (no file manager), the tab says so, and the
// cards move down to make room for that line.
TEST(ModsInput, OpenTheModsFolder) {
    struct Case {
        const char* name;
        const char* opener;  // the script of a stand-in xdg-open; null for none on PATH
        bool failed;
    } cases[] = {
        {"the opener shows it", "#!/bin/sh\necho \"$1\" > \"$OPENED\"\n", false},
        {"no file manager", "#!/bin/sh\necho \"$1\" > \"$OPENED\"\nexit 3\n", true},
        {"no opener at all", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModsTab tab("pass\n");
        fs::create_directories(tab.dir / "bin");
        if (c.opener) {
            write_file(tab.dir / "bin/xdg-open", c.opener);
            fs::permissions(tab.dir / "bin/xdg-open", fs::perms::owner_all);
        }
        EnvVar path("PATH", tab.dir / "bin");
        EnvVar opened("OPENED", tab.dir / "opened");
        tab.listing(R"({"mods":[{"name":"A","enabled":true}]})");
        float before = tab.find_y(mod_card_id("A") + "_on", 729);
        float w = measure_text(g_media.body_medium, T("mods_folder")) + 34;
        tab.click(748 - w / 2, 99);
        for (int i = 0; i < 200 && M.opener > 0; i++) {
            tab.frame();
            SDL_Delay(5);
        }
        EXPECT_EQ(M.opener, -1) << "the opener's end was seen";
        EXPECT_EQ(M.open_failed, c.failed);
        EXPECT_TRUE(fs::is_directory(tab.dir / "mods")) << "the folder is made first";
        if (c.opener) {
            EXPECT_EQ(read_file(tab.dir / "opened"), "file://" + tab.dir.path + "/mods\n");
        }
        EXPECT_EQ(tab.find_y(mod_card_id("A") + "_on", 729) - before, c.failed ? 17 : 0) << "one line more for the failure";
    }
}

// A listing longer than the reader takes is named on the tab as too large,
// not as a plain failure; a tool that fails is a plain failure.
TEST(ModsInput, AListingTooLargeIsSaidOnTheTab) {
    const struct {
        const char* what;
        std::string tool;
        const char* key;
    } cases[] = {
        {"too large", "import sys\nsys.stdout.write('{\"mods\":[' + ' ' * " + std::to_string(MODS_LINE_MAX) + " + ']}\\n')\n",
         "mods_too_large"},
        {"failed", "raise SystemExit(1)\n", "mods_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModsTab tab(c.tool);
        fs::create_directories(tab.dir / "mods");
        TextWatch said;
        tab.frames(2);
        ASSERT_TRUE(tab.settle());
        said.clear();
        tab.frames(2);
        EXPECT_TRUE(said.has(T(c.key))) << said.all();
        EXPECT_FALSE(M.loaded);
    }
}
