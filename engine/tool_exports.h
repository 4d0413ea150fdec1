// Shared set-up of the offline tool exports.
#pragma once

#include "core/engine_strings.h"
#include "engine/tamber_sdk.h"

// Takes over the log function (null keeps the current one) and registers data_path as a
// "data://" root unless it is one already; root gets the path with a trailing '/'.
void PrepareToolExport(tamberSDK::LogFunction log, const char* data_path, _string& root);
