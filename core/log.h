// The host's two callbacks: the printf-like log line sink and the frame presenter.
#pragma once

using EngineLogFunction = void (*)(const char* format, ...);
using FrameCallbackFunction = void (*)();

// Every engine message goes through engine_log; it starts as a function that prints nothing.
extern EngineLogFunction engine_log;
extern FrameCallbackFunction frame_callback;

void SilentLog(const char* format, ...);

// For errors that would otherwise repeat every frame: true the first time a cause is reported
// for an object, false after that.
bool ReportOnce(const void* object, const char* cause);
// Forgets the reports of an object that goes away.
void ForgetReports(const void* object);
