/*
 * Initial window size and frame clock, stepping one sixtieth of a second.
 */
#include "core/engine_globals.h"

_screen_size screen_size = {1280, 800};
_frame_clock frame_clock = {0, 1.0f / 60.0f, 0.0};
