// The launcher's window and GUI library without its main loop: a hidden
// offscreen window with the software renderer, a GUI context that takes
// keyboard and gamepad navigation, both SDL backends and the launcher's
// fonts; and virtual gamepads that the backend reads as plugged-in ones.
// Header-only: the in-process tests and the benchmarks (programs of their
// own) both use it.
#pragma once
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include "app/app.h"
#include "media/media.h"

struct OffscreenGui {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    // gamepads: SDL's gamepad subsystem too. background_pads: pads report to
    // the hidden window, which never has the keyboard focus (without it SDL
    // lets a stick only return to its centre and drops buttons and sensor
    // data). The context is made even when SDL fails, so that a caller may
    // go on; false says that SDL, the window or the renderer failed.
    bool open(const char* title, bool gamepads, bool background_pads) {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        if (background_pads) SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        bool ok = SDL_Init(SDL_INIT_VIDEO | (gamepads ? SDL_INIT_GAMEPAD : 0) | SDL_INIT_EVENTS);
        window = SDL_CreateWindow(title, 800, 480, SDL_WINDOW_HIDDEN);
        renderer = window ? SDL_CreateRenderer(window, "software") : nullptr;
        gui_start(window, renderer);
        media_load(renderer, 1.0f);
        return ok && renderer;
    }
    void close() {
        gui_stop();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        renderer = nullptr;
        window = nullptr;
        SDL_Quit();
    }
};

struct VirtualPad {
    const char* name = "virtual pad";
    bool gyro = false;  // one gyro, 60 readings a second
    Uint16 vendor = 0, product = 0;
};

// Attaches a virtual gamepad with every axis and button of a gamepad; its
// id, or 0 (SDL_GetError says why).
inline SDL_JoystickID attach_virtual_pad(const VirtualPad& p = {}) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    SDL_VirtualJoystickSensorDesc sensor{SDL_SENSOR_GYRO, 60};
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.nsensors = p.gyro ? 1 : 0;
    desc.sensors = p.gyro ? &sensor : nullptr;
    desc.vendor_id = p.vendor;
    desc.product_id = p.product;
    desc.name = p.name;
    return SDL_AttachVirtualJoystick(&desc);
}
