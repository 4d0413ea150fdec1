// Gathers the data files the engine has opened into a folder that can ship on its own.
#pragma once

// Copies every path of used_files below target (which should end in '/') with the same
// folders; with a format, PNG and JPEG textures outside "fonts/" are converted to PVR by the
// texture tool instead (environment TAMBER_TEXTURE_TOOL, else "PVRTexTool" from PATH), up to
// 16 at once. Writes target + "used_files.txt" and returns when every tool has ended.
void CopyUsedFiles(const char* target, const char* format);
