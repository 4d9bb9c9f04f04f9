// The play screen's tab strip with a gamepad, in process: a virtual pad
// attached through SDL, the strip drawn inside a window of the GUI library,
// the shoulder buttons given to the library as its backend gives them.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>

#include <string>

#include "media/media.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

// The strip alone in a window of the GUI library, frames back to back.
struct Strip : UiHarness {
    bool popup = false;  // a popup is open over the strip

    // Tab and capture flag are globals that outlive a strip, so they are reset here and again in
    // the destructor; otherwise one test's last tab would be the next one's start.
    Strip() : UiHarness({"tabs", false, 0}) {
        g_tab = 0;
        g_cap_active = false;
        // The lambda holds this strip's address and reads popup afresh on each call, so a test
        // sets the flag and then runs a frame for it to take effect.
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 480));
            ImGui::Begin("launcher", nullptr, ImGuiWindowFlags_NoDecoration);
            DL = ImGui::GetWindowDrawList();
            O = Vec2{};
            S = 1;
            if (popup && !ImGui::IsPopupOpen("list")) ImGui::OpenPopup("list");
            if (ImGui::BeginPopup("list")) {
                // The library closes a popup only from between its begin and end calls, so
                // clearing the flag needs one more frame in which the popup is still begun.
                if (!popup) ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
            play_tabs();
            ImGui::End();
        };
    }
    ~Strip() {
        g_tab = 0;
        g_cap_active = false;
    }
    void press(ImGuiKey key) { UiHarness::press(key, 1); }
    bool attach(Uint16 vendor, Uint16 product) { return attach_pad({"virtual pad", false, vendor, product}, 1); }
};

}  // namespace

TEST(PlayTabs, ShoulderButtonsSwitchTabsOnlyWhenNothingElseListens) {
    Strip s;
    s.frame();
    s.press(ImGuiKey_GamepadL1);
    EXPECT_EQ(g_tab, 0) << "no gamepad: the shoulder buttons do nothing";
    ASSERT_TRUE(s.attach(0, 0));

    // Starting from tab 0, left wraps to 4 and right wraps back to 0. The walk ends on tab 1,
    // which the popup and capture checks below count on.
    const struct {
        ImGuiKey key;
        int tab;
    } steps[] = {{ImGuiKey_GamepadL1, 4}, {ImGuiKey_GamepadR1, 0}, {ImGuiKey_GamepadR1, 1},
                 {ImGuiKey_GamepadR1, 2}, {ImGuiKey_GamepadL1, 1}};
    for (const auto& st : steps) {
        s.press(st.key);
        EXPECT_EQ(g_tab, st.tab);
    }

    s.popup = true;
    s.frame();
    s.press(ImGuiKey_GamepadR1);
    EXPECT_EQ(g_tab, 1) << "an open list keeps its tab";
    s.popup = false;
    // The first frame closes the popup, the second runs without it, so that only the capture can
    // hold back the next press.
    s.frame();
    s.frame();
    g_cap_active = true;
    s.press(ImGuiKey_GamepadL1);
    EXPECT_EQ(g_tab, 1) << "a running key capture takes the button itself";
    g_cap_active = false;
    // The same button now moves from 1 to 0, which shows that the popup no longer blocked it
    // either.
    s.press(ImGuiKey_GamepadL1);
    EXPECT_EQ(g_tab, 0);
}

TEST(PlayTabs, ShoulderNamesFollowThePadType) {
    const struct {
        const char* what;
        Uint16 vendor, product;
        // Value of SteamDeck for the row. The last row repeats the Xbox 360 ids, so its L1 and R1
        // come from this variable alone.
        const char* deck;
        const char* left;
        const char* right;
    } cases[] = {
        {"no gamepad", 0, 0, nullptr, "L1", "R1"},
        {"Xbox 360", 0x045e, 0x028e, nullptr, "LB", "RB"},
        {"Xbox One", 0x045e, 0x02ea, nullptr, "LB", "RB"},
        {"Switch Pro", 0x057e, 0x2009, nullptr, "L", "R"},
        {"PlayStation 4", 0x054c, 0x09cc, nullptr, "L1", "R1"},
        {"Xbox pad on a Steam Deck", 0x045e, 0x028e, "1", "L1", "R1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the strip, so it is set before the harness starts and outlives it.
        EnvVar deck("SteamDeck", c.deck);
        Strip s;
        // Vendor 0 marks the row without a gamepad, where nothing is attached.
        if (c.vendor) {
            ASSERT_TRUE(s.attach(c.vendor, c.product));
        }
        std::string left, right;
        shoulder_names(left, right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}
