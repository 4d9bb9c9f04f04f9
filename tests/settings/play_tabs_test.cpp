// The play screen's tab strip with a gamepad, in process: a virtual pad
// attached through SDL, the strip drawn inside a window of the GUI library,
// the shoulder buttons given to the library as its backend gives them.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <string>

#include "media/media.h"
#include "settings/settings.h"
#include "tests/support.h"
#include "ui/ui.h"

namespace {

struct Strip {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Joystick* pad = nullptr;
    bool popup = false;  // a popup is open over the strip

    Strip() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        EXPECT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_EVENTS)) << SDL_GetError();
        window = SDL_CreateWindow("tabs", 800, 480, SDL_WINDOW_HIDDEN);
        renderer = window ? SDL_CreateRenderer(window, "software") : nullptr;
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
        ImGui_ImplSDLRenderer3_Init(renderer);
        media_load(renderer, 1.0f);
        g_tab = 0;
        g_cap_active = false;
    }
    ~Strip() {
        g_tab = 0;
        g_cap_active = false;
        if (pad) SDL_CloseJoystick(pad);
        ImGui_ImplSDLRenderer3_Shutdown();
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    void frame() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 480));
        ImGui::Begin("launcher", nullptr, ImGuiWindowFlags_NoDecoration);
        DL = ImGui::GetWindowDrawList();
        O = Vec2{};
        S = 1;
        if (popup && !ImGui::IsPopupOpen("list")) ImGui::OpenPopup("list");
        if (ImGui::BeginPopup("list")) {
            if (!popup) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        play_tabs();
        ImGui::End();
        ImGui::Render();
    }
    void press(ImGuiKey key) {
        ImGui::GetIO().AddKeyEvent(key, true);
        frame();
        ImGui::GetIO().AddKeyEvent(key, false);
        frame();
    }
    bool attach(Uint16 vendor, Uint16 product) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = "virtual pad";
        SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        pad = id ? SDL_OpenJoystick(id) : nullptr;
        frame();
        return pad != nullptr;
    }
};

}  // namespace

TEST(PlayTabs, ShoulderButtonsSwitchTabsOnlyWhenNothingElseListens) {
    Strip s;
    s.frame();
    s.press(ImGuiKey_GamepadL1);
    EXPECT_EQ(g_tab, 0) << "no gamepad: the shoulder buttons do nothing";
    ASSERT_TRUE(s.attach(0, 0));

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
    s.frame();
    s.frame();
    g_cap_active = true;
    s.press(ImGuiKey_GamepadL1);
    EXPECT_EQ(g_tab, 1) << "a running key capture takes the button itself";
    g_cap_active = false;
    s.press(ImGuiKey_GamepadL1);
    EXPECT_EQ(g_tab, 0);
}

TEST(PlayTabs, ShoulderNamesFollowThePadType) {
    const struct {
        const char* what;
        Uint16 vendor, product;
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
        EnvVar deck("SteamDeck", c.deck);
        Strip s;
        if (c.vendor) {
            ASSERT_TRUE(s.attach(c.vendor, c.product));
        }
        std::string left, right;
        shoulder_names(left, right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}
