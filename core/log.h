// The host's two callbacks: the printf-like log line sink and the frame presenter.
#pragma once

using EngineLogFunction = void (*)(const char* format, ...);
using FrameCallbackFunction = void (*)();

// Every engine message goes through engine_log; it starts as a function that prints nothing.
extern EngineLogFunction engine_log;
extern FrameCallbackFunction frame_callback;

void SilentLog(const char* format, ...);
