// media — the fonts and pictures the launcher draws, carried inside the
// executable as a table of named blobs and turned into a font atlas and
// renderer textures at the current UI scale.
//
// State: g_media (seven fonts, seven textures) and g_line (layout line height
// of each loaded font), both rebuilt by media_load at start-up and whenever
// the display scale changes. Screens read g_media afresh every frame and keep
// no font or texture across frames.
//
// Entry points: media_load and window_icon (app/ calls them), font_line (the
// widgets), asset_find. Depends on: SDL, Dear ImGui, nanosvg, stb_image.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

struct ImFont;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

// One embedded file. The table ends with a row whose name is null.
struct Asset {
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern "C" const Asset launcher_assets[];
// First asset named exactly name, or null.
const Asset* asset_find(const char* name);

struct Tex {
    SDL_Texture* tex = nullptr;  // null when the asset was missing or undecodable
    float w = 0, h = 0;          // logical size in canvas units
};

struct Media {
    ImFont* body = nullptr;         // Inter Regular 15, line 20
    ImFont* body_medium = nullptr;  // Inter Medium 15, line 20
    ImFont* small = nullptr;        // Inter Regular 13, line 18
    ImFont* title = nullptr;        // Montserrat Alternates Bold 25, line 32
    ImFont* brand = nullptr;        // Montserrat Alternates SemiBold 17, line 22
    ImFont* row = nullptr;          // Inter Regular 16, line 24
    ImFont* control = nullptr;      // Inter Medium 14, line 20
    Tex emblem, pattern;            // PNG pictures
    Tex ic_check, ic_error, ic_folder, ic_warn, ic_chevron;  // SVG icons
};
extern Media g_media;                                  // written by media_load, main thread
extern std::vector<std::pair<ImFont*, float>> g_line;  // (font, line height) in load order

// Rebuilds every font and texture of g_media at scale. Main thread, between frames.
void media_load(SDL_Renderer* renderer, float scale);
// Sets the window icon from the embedded "icon.png".
void window_icon(SDL_Window* window);
// Layout line height of font in canvas units: its registered height, else
// 1.3 x its size, else 20 for no font.
float font_line(const ImFont* font);
// Factor that turns an em size into the ascender-to-descender height the atlas
// is asked for, from the font's head and hhea tables; 1 when they are unusable.
float font_em_factor(const unsigned char* data, size_t size);
// Glyph ranges every font is built with (0-terminated pairs).
extern const unsigned short GLYPH_RANGES[];
