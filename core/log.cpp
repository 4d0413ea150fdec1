#include "core/log.h"

void SilentLog(const char*, ...) {}

EngineLogFunction engine_log = SilentLog;
FrameCallbackFunction frame_callback = nullptr;
