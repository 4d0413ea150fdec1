// The host's two callbacks: the printf-like log line sink and the frame presenter.
#pragma once

#include <cstddef>
#include <cstdint>

using EngineLogFunction = void (*)(const char* format, ...);
using FrameCallbackFunction = void (*)();

// Every engine message goes through engine_log; it starts as a function that prints nothing.
extern EngineLogFunction engine_log;
extern FrameCallbackFunction frame_callback;

void SilentLog(const char* format, ...);

// For errors that would otherwise repeat every frame: true the first time a cause is reported
// for an object, false after that. What is remembered for that is bounded: past
// kReportsPerObject causes of one object, or kReportsRemembered in all, a new cause is not
// reported but counted (ReportsLeftOut), and reaching each bound logs one line.
constexpr size_t kReportsPerObject = 64;
constexpr size_t kReportsRemembered = 65536;
bool ReportOnce(const void* object, const char* cause);
// Forgets the reports of an object that goes away.
void ForgetReports(const void* object);
// New causes not reported because a bound was reached, since the start.
uint64_t ReportsLeftOut();
// Causes remembered now.
size_t ReportsRemembered();
