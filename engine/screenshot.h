// Pictures of what the window shows.
#pragma once

// Reads the window's back buffer (screen_size, RGBA) and writes it upright as a PNG file at
// a zlib level (0..9). An empty path takes the next free "data://shot_%04u.png". False when
// nothing was written (the reason is logged).
bool SaveFramebufferPng(const char* path, int level);
