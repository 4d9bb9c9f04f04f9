// The sticks and gyro page of the Controls tab: live views of the first
// gamepad's sticks and gyro, their dead zones, and the automatic measurement
// that derives the dead zones from three seconds of a gamepad left alone.
// See controls.h.

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "media/media.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "ui/texts.h"
#include "ui/ui.h"

Calib g_calib;
bool g_demo_sticks = false;

static float g_bias[3];         // resting gyro reading, degrees per second
static bool g_has_bias = false; // g_bias holds a reading
static float g_drawn[3];        // the raw gyro reading the page last drew
static bool g_has_drawn = false;

//-----------------------------------------------------------------------------
// [SECTION] Reading the pad
//-----------------------------------------------------------------------------

PadNow pad_read() {
    PadNow p;
    if (g_demo_sticks) {
        p.connected = true;
        p.lx = 0.13f, p.ly = -0.07f, p.rx = 0.55f, p.ry = 0.32f;
        p.gyro = true;
        p.gx = 0.5f, p.gy = -0.6f, p.gz = 0.2f;
        return p;
    }
    int n = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&n);
    SDL_Gamepad* g = ids && n > 0 ? SDL_GetGamepadFromID(ids[0]) : nullptr;
    SDL_free(ids);
    if (!g) return p;
    p.connected = true;
    float* axes[4] = {&p.lx, &p.ly, &p.rx, &p.ry};
    for (int i = 0; i < 4; i++) *axes[i] = SDL_GetGamepadAxis(g, (SDL_GamepadAxis)i) / 32767.0f;
    if (SDL_GamepadHasSensor(g, SDL_SENSOR_GYRO)) {
        // A pad that refused to switch its gyro on is not asked again every
        // frame: each attempt may be a report sent to the device.
        static SDL_JoystickID refused = 0;
        SDL_JoystickID id = SDL_GetGamepadID(g);
        if (!SDL_GamepadSensorEnabled(g, SDL_SENSOR_GYRO) && id != refused &&
            !SDL_SetGamepadSensorEnabled(g, SDL_SENSOR_GYRO, true)) {
            refused = id;
            SDL_Log("gamepad gyro cannot be switched on: %s", SDL_GetError());
        }
        float d[3] = {0, 0, 0};
        // A driver's NaN or infinity would stick in the bias for good: such a
        // frame counts as one without gyro data.
        if (SDL_GetGamepadSensorData(g, SDL_SENSOR_GYRO, d, 3) && std::isfinite(d[0]) && std::isfinite(d[1]) &&
            std::isfinite(d[2])) {
            const float to_deg = 180.0f / 3.1415927f;
            p.gyro = true;
            p.gx = d[0] * to_deg, p.gy = d[1] * to_deg, p.gz = d[2] * to_deg;
        }
    }
    return p;
}

bool sticks_event_quiet(const SDL_Event& e) {
    if (e.type != SDL_EVENT_GAMEPAD_SENSOR_UPDATE) return false;
    if (!sticks_page_shown()) return true;
    if (e.gsensor.sensor != SDL_SENSOR_GYRO || !g_has_drawn) return false;
    // A twentieth of a degree per second: 3 units of the rate bar, half a
    // step of the rate shown.
    const float to_deg = 180.0f / 3.1415927f;
    for (int i = 0; i < 3; i++)
        if (!(std::fabs(e.gsensor.data[i] * to_deg - g_drawn[i]) < 0.05f)) return false;
    return true;
}

float gyro_rate(const PadNow& p) {
    if (!p.gyro) {
        g_has_bias = false;
        return 0;
    }
    float raw[3] = {p.gx, p.gy, p.gz};
    if (!g_has_bias) {
        std::copy(raw, raw + 3, g_bias);
        g_has_bias = true;
    }
    float d[3];
    for (int i = 0; i < 3; i++) d[i] = raw[i] - g_bias[i];
    float rate = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A pad lying still drifts towards 0 with a time constant of about 2 s;
    // real motion leaves the bias alone.
    if (rate < 10 && !g_demo_sticks) {
        float dt = ImGui::GetCurrentContext() ? std::min(ImGui::GetIO().DeltaTime, 0.1f) : 0.0f;
        for (int i = 0; i < 3; i++) g_bias[i] += d[i] * dt * 0.5f;
    }
    return rate;
}

//-----------------------------------------------------------------------------
// [SECTION] Measurement
//-----------------------------------------------------------------------------

float gyro_noise(const std::vector<float>& s) {
    size_t n = s.size() / 3;
    if (n == 0) return 0;
    double mean[3] = {0, 0, 0};
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) mean[k] += s[i * 3 + k];
    for (double& m : mean) m /= (double)n;
    double worst = 0;
    for (size_t i = 0; i < n; i++) {
        double d2 = 0;
        for (int k = 0; k < 3; k++) d2 += (s[i * 3 + k] - mean[k]) * (s[i * 3 + k] - mean[k]);
        worst = std::max(worst, d2);
    }
    return (float)std::sqrt(worst);
}

int calib_stick_zone(float max_deflection) {
    float v = max_deflection * 100.0f * 1.2f + 3.0f;
    if (!(v < 50.0f)) return 50;  // NaN and huge values included
    return std::min(50, (int)std::ceil(v));
}

float calib_gyro_zone(float noise) {
    float v = (noise * 1.5f + 0.2f) * 10.0f;
    if (!(v < 50.0f)) return 5.0f;
    return std::min(5.0f, std::round(v) / 10.0f);
}

void calib_step(const PadNow& p, uint64_t now) {
    Calib& c = g_calib;
    c.max_left = std::max(c.max_left, std::hypot(p.lx, p.ly));
    c.max_right = std::max(c.max_right, std::hypot(p.rx, p.ry));
    if (p.gyro && c.samples.size() < CALIB_MAX_SAMPLES * 3) c.samples.insert(c.samples.end(), {p.gx, p.gy, p.gz});
    float noise = gyro_noise(c.samples);
    if (c.max_left > 0.5f || c.max_right > 0.5f || noise > 20) {
        c.active = false;
        c.message = T("calib_moved");
        return;
    }
    if (now - c.started < CALIB_MS) return;
    c.active = false;
    std::string text[2];
    const char* keys[2] = {"stick_deadzone_left", "stick_deadzone_right"};
    float maxima[2] = {c.max_left, c.max_right};
    for (int i = 0; i < 2; i++) {
        int d = calib_stick_zone(maxima[i]);
        cfg_set(keys[i], d <= 10 ? "" : std::to_string(d));
        text[i] = num_text(std::max(d, 10), 0) + "%";
    }
    std::string gyro = T("dz_auto");
    if (p.gyro) {
        float g = calib_gyro_zone(noise);
        char value[16];
        snprintf(value, sizeof value, "%.1f", g);
        cfg_set("gyro_deadzone", g <= 1.2f ? "" : value);
        if (g > 1.2f) gyro = num_text(g, 1) + T("deg_s");
    }
    c.message = Tf("calib_done", TextArgs{{"l", text[0]}, {"r", text[1]}, {"g", gyro}});
}

float stick_zone_value(const std::string& stored) {
    if (stored.empty()) return 10;
    float v = (float)SDL_atof(stored.c_str());
    return std::isnan(v) ? 0 : std::clamp(v, 0.0f, 50.0f);
}

float gyro_zone_value(const std::string& stored) {
    if (stored.empty()) return -1;
    float v = (float)SDL_atof(stored.c_str());
    return std::isnan(v) ? 0 : std::clamp(v, 0.0f, 5.0f);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

static ImVec2 P(float x, float y) { return ImVec2(O.x + x * S, O.y + y * S); }
static void text_right(ImFont* f, float right, float y, unsigned rgb, const char* text) {
    text_mid(f, right - measure_text(f, text), y, rgb, text);
}

void stick_card(float x, const char* title_key, const char* key, bool connected, float sx, float sy) {
    text_mid(g_media.small, x + 16, 144, 0x969696, T(title_key));
    std::string stored = cfg_get(key);
    float dz = stick_zone_value(stored);
    std::string rs = std::string("rs_") + key;
    if (!stored.empty() && reset_button(rs.c_str(), x + 316, 144)) {
        cfg_set(key, "");
        dz = 10;
    }
    if (DL) {
        ImVec2 c = P(x + 180, 202);
        float r = 38 * S;
        DL->AddCircleFilled(c, r, col(0x2B2B2B), 48);
        DL->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), col(0x3A3A3A), 1 * S);
        DL->AddLine(ImVec2(c.x, c.y - r), ImVec2(c.x, c.y + r), col(0x3A3A3A), 1 * S);
        if (dz > 0) DL->AddCircleFilled(c, dz * r / 100, col(0x585858), 48);
        DL->AddCircle(c, r, col(0x6E6E6E), 48, 1.6f * S);
        if (connected) {
            float len = std::hypot(sx, sy);
            if (!(len <= 1)) {  // longer than the travel (or no number): onto the outline
                sx = len > 0 && std::isfinite(len) ? sx / len : 0;
                sy = len > 0 && std::isfinite(len) ? sy / len : 0;
                len = std::hypot(sx, sy);
            }
            DL->AddCircleFilled(ImVec2(c.x + sx * r, c.y + sy * r), 5 * S, col(len * 100 > dz ? 0x3DD68C : 0xF2F2F2), 16);
        }
    }
    ImFont* rf = g_media.row;
    const char* label = T("row_deadzone");
    text_mid(rf, x + 16, 256, 0xF2F2F2, label);
    std::string value = num_text(dz, 0) + "%";
    text_right(g_media.control, x + 344, 256, 0xF2F2F2, value.c_str());
    float from = x + 16 + measure_text(rf, label) + 16;
    std::string sl = std::string("sl_") + key;
    if (slider(sl.c_str(), from, 256, std::max(20.0f, x + 292 - from), &dz, 0, 50, 1)) {
        int v = (int)std::lround(dz);
        cfg_set(key, v == 10 ? "" : std::to_string(v));
    }
    card(x, 124, x + 360, 276);
}

static void gyro_card(const PadNow& p) {
    section_title(304, "sec_gyro");
    float g = gyro_zone_value(cfg_get("gyro_deadzone"));
    bool automatic = g < 0;
    if (!automatic && reset_button("rs_gyro", 720, 304)) {
        cfg_set("gyro_deadzone", "");
        automatic = true;
    }
    if (automatic) g = 1.2f;
    std::string value = automatic ? std::string(T("dz_auto")) : num_text(g, 1) + T("deg_s");

    // Every frame of the page, so the bias is dropped when the data stops.
    float rate = gyro_rate(p);
    if (g_demo_sticks) rate = 0.8f;
    if (p.gyro && p.connected) {
        if (DL) {
            DL->AddRectFilled(P(52, 328), P(352, 336), col(0x343434), 4 * S);
            if (g > 0) DL->AddRectFilled(P(52, 328), P(52 + g * 60, 336), col(0x585858), 4 * S);
            float mx = 52 + std::min(rate, 5.0f) * 60;
            DL->AddRectFilled(P(mx - 1.5f, 323), P(mx + 1.5f, 341), col(rate > g ? 0x3DD68C : 0xF2F2F2));
        }
        std::string shown = num_text(rate, 1) + T("deg_s");
        text_mid(g_media.control, 364, 332, 0x969696, shown.c_str());
    } else {
        // Ends a clear gap before the dead zone's label, on two lines where
        // one is too short (the Russian hint).
        const char* hint = T(p.connected ? "no_gyro" : "no_pad");
        float room = 440 - 32 - 52;
        if (measure_text(g_media.small, hint) <= room) {
            text_mid(g_media.small, 52, 332, 0x6E6E6E, hint);
        } else {
            Run run{hint, col(0x6E6E6E), nullptr};
            rich(g_media.small, &run, 1, 52, 332 - 16, room, 16);
        }
    }

    ImFont* rf = g_media.row;
    const char* label = T("row_deadzone");
    text_mid(rf, 440, 332, 0xF2F2F2, label);
    text_right(g_media.control, 748, 332, 0xF2F2F2, value.c_str());
    float from = 440 + measure_text(rf, label) + 16;
    if (slider("sl_gyro", from, 332, std::max(20.0f, 672 - from), &g, 0, 5, 0.1f)) {
        char text[16];
        snprintf(text, sizeof text, "%.1f", g);
        cfg_set("gyro_deadzone", text);
    }
    card(36, 284, 764, 356);
}

void sticks_page() {
    PadNow p = pad_read();
    uint64_t now = SDL_GetTicks();
    if (g_calib.active) {
        if (!p.connected) g_calib.active = false;
        else calib_step(p, now);
    }
    g_has_drawn = p.gyro;
    g_drawn[0] = p.gx, g_drawn[1] = p.gy, g_drawn[2] = p.gz;
    // The live views need no frames of their own: the pad's axis and sensor
    // events wake the main loop, which paces this page to the display. Only
    // the measurement samples every frame for its three seconds.
    if (g_calib.active) g_scrolling = true;

    ImFont* bf = g_media.body_medium;
    std::string idle = T("calib");
    std::string widest = Tf("calib_wait", TextArgs{{"n", "3"}});
    float w = std::max(measure_text(bf, idle.c_str()), measure_text(bf, widest.c_str())) + 34;
    std::string label = idle;
    if (g_calib.active) {
        long n = 3 - (long)((now - g_calib.started) / 1000);
        label = Tf("calib_wait", TextArgs{{"n", std::to_string(std::max(1L, n))}});
    }
    if (button("calib", label.c_str(), Dark, p.connected && !g_calib.active, 764 - w, 82, w, 32)) {
        g_calib = Calib{};
        g_calib.active = true;
        g_calib.started = now;
    }

    stick_card(36, "sec_lstick", "stick_deadzone_left", p.connected, p.lx, p.ly);
    stick_card(404, "sec_rstick", "stick_deadzone_right", p.connected, p.rx, p.ry);
    gyro_card(p);

    const std::string& msg = g_calib.message;
    Run run{msg.empty() ? T("sticks_note") : msg.c_str(), col(0x969696), nullptr};
    rich(g_media.small, &run, 1, 52, 361, 712);
    ImGui::SetCursorScreenPos(P(0, 380));
    ImGui::Dummy(ImVec2(1, 1));
}
