// What a real gamepad sends while a test or a benchmark counts frames, as
// SDL timer callbacks (they run on SDL's timer thread; pad is the virtual
// joystick). Header-only: the tests and the benchmarks share it.
#pragma once
#include <SDL3/SDL.h>

#include <cmath>

// A pad at rest reports its gyro all the time: the same reading, as the events
// SDL makes of it (SDL's virtual pads take only one reading per update, so the
// events are pushed as they come).
inline const float PAD_STILL[3] = {0.002f, -0.001f, 0.0005f};  // radians per second
inline Uint32 pad_gyro_at_rest(void* pad, SDL_TimerID, Uint32 interval) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_EVENT_GAMEPAD_SENSOR_UPDATE;
    e.gsensor.which = SDL_GetJoystickID((SDL_Joystick*)pad);
    e.gsensor.sensor = SDL_SENSOR_GYRO;
    for (int i = 0; i < 3; i++) e.gsensor.data[i] = PAD_STILL[i];
    SDL_PushEvent(&e);
    return interval;
}

// The left stick going round in circles.
inline Uint32 pad_stick_circling(void* pad, SDL_TimerID, Uint32 interval) {
    static int step = 0;
    step++;
    SDL_SetJoystickVirtualAxis((SDL_Joystick*)pad, SDL_GAMEPAD_AXIS_LEFTX, (Sint16)(std::sin(step * 0.05) * 20000));
    SDL_SetJoystickVirtualAxis((SDL_Joystick*)pad, SDL_GAMEPAD_AXIS_LEFTY, (Sint16)(std::cos(step * 0.05) * 20000));
    return interval;
}
