// The engine's exported facade. It carries no state of its own: every member acts on the
// library's globals, so a host creates exactly one.
#pragma once

#if defined(__GNUC__)
#define TAMBER_API __attribute__((visibility("default")))
#else
#define TAMBER_API
#endif

class TAMBER_API tamberSDK {
public:
  using LogFunction = void (*)(const char* format, ...);
  using FrameFunction = void (*)();

  // The host's OpenGL and OpenAL contexts must be current before construction and stay
  // current for the facade's lifetime. options: Lua assignments of the option keys.
  tamberSDK(const char* options, LogFunction log, FrameFunction frame);
  ~tamberSDK();
  tamberSDK& operator=(const tamberSDK& other);

  // Formats with the engine's printf (%s arguments quoted), runs the text as Lua in the
  // global script and returns the raw value of its first result.
  void* ConsoleCommand(const char* format, ...);
  // Result text of the last ConsoleCommand.
  const char* GetConsoleResultString();

  void DebugInit(const char* text);
  void DebugLoad(const char* text);
  void DebugAction(const char* text);
};
