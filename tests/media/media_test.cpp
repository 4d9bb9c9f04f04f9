// Fonts and pictures built in-process with a real (offscreen) renderer.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "media/media.h"
#include "ui/texts.h"

// The font reader Dear ImGui builds its atlas with, private to this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace {

struct Renderer {
    SDL_Window* win = nullptr;
    SDL_Renderer* r = nullptr;
    Renderer() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        if (!SDL_Init(SDL_INIT_VIDEO)) return;
        win = SDL_CreateWindow("t", 80, 48, SDL_WINDOW_HIDDEN);
        r = win ? SDL_CreateRenderer(win, "software") : nullptr;
        ImGui::CreateContext();
    }
    ~Renderer() {
        ImGui::DestroyContext();
        if (r) SDL_DestroyRenderer(r);
        if (win) SDL_DestroyWindow(win);
        SDL_Quit();
    }
};

float tex_w(const Tex& t) {
    float w = 0, h = 0;
    SDL_GetTextureSize(t.tex, &w, &h);
    return w;
}

}  // namespace

TEST(Media, IconsRasterisedAtDeviceSizeAndReloadReplaces) {
    Renderer rr;
    ASSERT_NE(rr.r, nullptr) << SDL_GetError();
    struct Case {
        float scale, icon_px, folder_px;
    } cases[] = {{1.0f, 16, 24}, {1.25f, 20, 30}, {1.5f, 24, 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        media_load(rr.r, c.scale);
        EXPECT_EQ(g_line.size(), 7u);
        for (const Tex* t : {&g_media.ic_check, &g_media.ic_error, &g_media.ic_warn, &g_media.ic_chevron}) {
            ASSERT_NE(t->tex, nullptr);
            EXPECT_EQ(tex_w(*t), c.icon_px);
            EXPECT_EQ(t->w, 16);
        }
        EXPECT_EQ(tex_w(g_media.ic_folder), c.folder_px);
        EXPECT_EQ(tex_w(g_media.emblem), 80) << "pictures keep their pixels, drawn at logical size";
        EXPECT_EQ(g_media.emblem.w, 40);
        EXPECT_EQ(g_media.pattern.w, 256);
        EXPECT_FLOAT_EQ(font_line(g_media.title), 32);
        EXPECT_FLOAT_EQ(font_line(g_media.small), 18);
    }
}

TEST(Media, FontSizeIsTheEmSize) {
    // A font's em correction comes from its own tables; the embedded fonts
    // have ascenders and descenders that together exceed one em.
    for (const char* name : {"Inter_18pt-Regular.ttf", "MontserratAlternates-Bold.ttf"}) {
        const Asset* a = asset_find(name);
        ASSERT_NE(a, nullptr) << name;
        float f = font_em_factor(a->data, a->size);
        EXPECT_GT(f, 1.05f) << name;
        EXPECT_LT(f, 1.6f) << name;
    }
    // A table directory without "hhea", a truncated one, and nothing at all
    // leave the size as it is.
    std::vector<unsigned char> font(12 + 16 + 64, 0);
    font[5] = 1;
    memcpy(&font[12], "head", 4);
    font[12 + 11] = 28;
    font[28 + 18] = 0x08;  // unitsPerEm 2048
    EXPECT_EQ(font_em_factor(font.data(), font.size()), 1.0f);
    EXPECT_EQ(font_em_factor(font.data(), 20), 1.0f);
    EXPECT_EQ(font_em_factor(nullptr, 0), 1.0f);
}

TEST(Media, FontLineFallbacks) {
    Renderer rr;
    ASSERT_NE(rr.r, nullptr);
    media_load(rr.r, 1.0f);
    EXPECT_EQ(font_line(nullptr), 20.0f);
    ImFont* other = ImGui::GetIO().Fonts->AddFontDefault();
    EXPECT_FLOAT_EQ(font_line(other), 1.3f * other->LegacySize);
    EXPECT_EQ(asset_find("no such asset"), nullptr);
}

// The build cuts the fonts down to a few ranges of characters: every
// character of every text, in both languages, must still have a glyph in each
// font, and so must the glyph ranges' letters that names and paths bring
// (Latin-1 and the Russian alphabet).
TEST(Media, EveryTextCharacterHasAGlyphInEachFont) {
    std::set<unsigned> wanted;
    for (int i = 0; i < TEXT_ROWS; i++) {
        for (const char* s : {TEXTS[i].en, TEXTS[i].ru}) {
            size_t left = strlen(s);
            while (left > 0) {
                Uint32 c = SDL_StepUTF8(&s, &left);
                if (c >= 0x20) wanted.insert(c);
            }
        }
    }
    for (unsigned c = 0x20; c <= 0x7E; c++) wanted.insert(c);
    for (unsigned c = 0xC0; c <= 0xFF; c++) wanted.insert(c);
    for (unsigned c = 0x410; c <= 0x44F; c++) wanted.insert(c);
    wanted.insert(0x401), wanted.insert(0x451);  // Ё ё
    ASSERT_GT(wanted.size(), 200u);
    for (const char* name : {"Inter_18pt-Regular.ttf", "Inter_18pt-Medium.ttf", "MontserratAlternates-Bold.ttf",
                             "MontserratAlternates-SemiBold.ttf"}) {
        const Asset* a = asset_find(name);
        ASSERT_NE(a, nullptr) << name;
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, a->data, stbtt_GetFontOffsetForIndex(a->data, 0))) << name;
        std::string missing;
        for (unsigned c : wanted) {
            if (stbtt_FindGlyphIndex(&info, (int)c) == 0) missing += " U+" + std::to_string(c);
        }
        EXPECT_EQ(missing, "") << name << " has no glyph for these code points (decimal)";
    }
}
