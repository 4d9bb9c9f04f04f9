// Fonts and pictures: the embedded asset table turned into the font atlas and
// renderer textures of g_media at the current UI scale.
//
// Index
// - [SECTION] Asset table and state
// - [SECTION] Fonts
// - [SECTION] Pictures
// - [SECTION] media_load, window_icon

#include "media/media.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#define NANOSVG_IMPLEMENTATION
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvg.h>
#include <nanosvgrast.h>

//-----------------------------------------------------------------------------
// [SECTION] Asset table and state
//-----------------------------------------------------------------------------

Media g_media;
std::vector<std::pair<ImFont*, float>> g_line;

// Latin-1, Cyrillic with its supplement, general punctuation (dashes, quotes,
// ellipsis), the numero sign, the four arrows, the minus sign and "≈".
const unsigned short GLYPH_RANGES[] = {
    0x0020, 0x00FF, 0x0400, 0x052F, 0x2010, 0x2027, 0x2116, 0x2116,
    0x2190, 0x2193, 0x2212, 0x2212, 0x2248, 0x2248, 0,
};
static_assert(sizeof(ImWchar) == sizeof(unsigned short), "glyph ranges are 16-bit");

const Asset* asset_find(const char* name) {
    for (const Asset* a = launcher_assets; a->name; a++)
        if (strcmp(a->name, name) == 0) return a;
    return nullptr;
}

static const Asset* asset_or_log(const char* name) {
    const Asset* a = asset_find(name);
    if (!a) SDL_Log("asset missing: %s", name);
    return a;
}

//-----------------------------------------------------------------------------
// [SECTION] Fonts
//-----------------------------------------------------------------------------

static unsigned be16(const unsigned char* p) { return (unsigned)p[0] << 8 | p[1]; }
static unsigned be32(const unsigned char* p) {
    return (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3];
}

// Design tools mean the em size; the atlas sizes a font by its ascender-to-
// descender height. Walk the table directory for "head" and "hhea".
float font_em_factor(const unsigned char* data, size_t size) {
    if (!data || size < 12) return 1.0f;
    unsigned tables = be16(data + 4);
    size_t head = 0, hhea = 0;
    bool has_head = false, has_hhea = false;
    for (unsigned i = 0; i < tables; i++) {
        size_t rec = 12 + (size_t)i * 16;
        if (rec + 16 > size) break;
        if (memcmp(data + rec, "head", 4) == 0) head = be32(data + rec + 8), has_head = true;
        if (memcmp(data + rec, "hhea", 4) == 0) hhea = be32(data + rec + 8), has_hhea = true;
    }
    if (!has_head || !has_hhea || head + 20 > size || hhea + 8 > size) return 1.0f;
    unsigned upem = be16(data + head + 18);
    if (upem == 0) return 1.0f;
    int asc = (int16_t)be16(data + hhea + 4);
    int desc = (int16_t)be16(data + hhea + 6);
    return (float)(asc - desc) / (float)upem;
}

static ImFont* style(const char* name, float size, float line, float scale) {
    ImFont* font = nullptr;
    if (const Asset* a = asset_or_log(name)) {
        float p = size * scale;
        ImFontConfig cfg;
        cfg.FontDataOwnedByAtlas = false;  // the bytes live in the executable
        cfg.OversampleH = 2;
        cfg.PixelSnapH = false;
        snprintf(cfg.Name, sizeof cfg.Name, "%s %.0f", name, p);
        p *= font_em_factor(a->data, a->size);
        font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF((void*)a->data, (int)a->size, p, &cfg,
                                                          (const ImWchar*)GLYPH_RANGES);
    }
    g_line.push_back({font, line});
    return font;
}

float font_line(const ImFont* font) {
    if (!font) return 20.0f;
    for (auto& fl : g_line)
        if (fl.first == font) return fl.second;
    return 1.3f * font->LegacySize;
}

//-----------------------------------------------------------------------------
// [SECTION] Pictures
//-----------------------------------------------------------------------------

// A static RGBA texture with blending and linear scaling, from w x h pixels.
// A fully opaque picture (the background tile) skips blending: the result is
// the same and a software renderer draws it much faster.
static SDL_Texture* upload(SDL_Renderer* r, const unsigned char* px, int w, int h) {
    SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) return nullptr;
    SDL_UpdateTexture(t, nullptr, px, w * 4);
    bool opaque = true;
    for (size_t i = 3; opaque && i < (size_t)w * h * 4; i += 4) opaque = px[i] == 255;
    SDL_SetTextureBlendMode(t, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_SCALEMODE_LINEAR);
    return t;
}

static Tex png(SDL_Renderer* r, const char* name, float w, float h) {
    const Asset* a = asset_or_log(name);
    if (!a) return {};
    int pw = 0, ph = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(a->data, (int)a->size, &pw, &ph, &n, 4);
    if (!px) return {};
    Tex t{upload(r, px, pw, ph), w, h};
    stbi_image_free(px);
    return t;
}

static Tex svg(SDL_Renderer* r, const char* name, float size, float scale) {
    const Asset* a = asset_or_log(name);
    if (!a) return {};
    std::vector<char> text(a->data, a->data + a->size);  // the parser writes into its input
    text.push_back('\0');
    NSVGimage* img = nsvgParse(text.data(), "px", 96.0f);
    if (!img) return {};
    int n = (int)(size * scale + 0.5f);
    Tex t;
    if (n > 0 && img->width > 0) {
        std::vector<unsigned char> px((size_t)n * n * 4, 0);
        NSVGrasterizer* rast = nsvgCreateRasterizer();
        if (rast) {
            nsvgRasterize(rast, img, 0, 0, n / img->width, px.data(), n, n, n * 4);
            nsvgDeleteRasterizer(rast);
            t = {upload(r, px.data(), n, n), size, size};
        }
    }
    nsvgDelete(img);
    return t;
}

//-----------------------------------------------------------------------------
// [SECTION] media_load, window_icon
//-----------------------------------------------------------------------------

void media_load(SDL_Renderer* renderer, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    g_line.clear();
    Media& m = g_media;
    m.body = style("Inter_18pt-Regular.ttf", 15, 20, scale);
    m.body_medium = style("Inter_18pt-Medium.ttf", 15, 20, scale);
    m.small = style("Inter_18pt-Regular.ttf", 13, 18, scale);
    m.title = style("MontserratAlternates-Bold.ttf", 25, 32, scale);
    m.brand = style("MontserratAlternates-SemiBold.ttf", 17, 22, scale);
    m.row = style("Inter_18pt-Regular.ttf", 16, 24, scale);
    m.control = style("Inter_18pt-Medium.ttf", 14, 20, scale);
    io.FontDefault = m.body;

    for (Tex* t : {&m.emblem, &m.pattern, &m.ic_check, &m.ic_error, &m.ic_folder, &m.ic_warn, &m.ic_chevron}) {
        if (t->tex) SDL_DestroyTexture(t->tex);
        *t = Tex{};
    }
    m.emblem = png(renderer, "l_emblem.png", 40, 40);
    m.pattern = png(renderer, "l_pattern.png", 256, 256);
    m.ic_check = svg(renderer, "l_ic_check.svg", 16, scale);
    m.ic_error = svg(renderer, "l_ic_error.svg", 16, scale);
    m.ic_warn = svg(renderer, "l_ic_warn.svg", 16, scale);
    m.ic_chevron = svg(renderer, "l_ic_chevron.svg", 16, scale);
    m.ic_folder = svg(renderer, "l_ic_folder.svg", 24, scale);
}

void window_icon(SDL_Window* window) {
    const Asset* a = asset_or_log("icon.png");
    if (!a) return;
    // SDL 3.2 loads only BMP itself; decode the PNG here and hand over pixels.
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(a->data, (int)a->size, &w, &h, &n, 4);
    if (!px) return;
    if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, px, w * 4)) {
        SDL_SetWindowIcon(window, s);
        SDL_DestroySurface(s);
    }
    stbi_image_free(px);
}
