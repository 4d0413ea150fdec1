// A host built only from the installed files: an SDL2 window with an OpenGL compatibility
// context, an OpenAL context, the facade and one console command whose result it prints.
#include <AL/alc.h>
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <tamber/tamber_sdk.h>

#include <cstdio>

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  // These attributes are set before the window and context are created, because SDL applies them
  // when it makes the context.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The hidden 320 by 240 window matches the width and height given to the engine in its config
  // text.
  SDL_Window* window = SDL_CreateWindow("tamber game", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!gl) {
    std::fprintf(stderr, "no OpenGL context: %s\n", SDL_GetError());
    return 1;
  }
  // Set before glewInit so GLEW loads every entry point the compatibility context offers.
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) {
    std::fprintf(stderr, "glewInit failed\n");
    return 1;
  }
  ALCdevice* device = alcOpenDevice(nullptr);
  ALCcontext* al = device ? alcCreateContext(device, nullptr) : nullptr;
  if (!al || !alcMakeContextCurrent(al)) {
    std::fprintf(stderr, "no OpenAL context\n");
    return 1;
  }
  {
    // The engine lives in its own block, so its destructor runs while the OpenGL and OpenAL
    // contexts still exist; the contexts are then released in the reverse order of their creation.
    tamberSDK engine("width = 320\nheight = 240\n", nullptr, nullptr);
    engine.ConsoleCommand("return 1+1");
    std::printf("result=[%s]\n", engine.GetConsoleResultString());
  }
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(al);
  alcCloseDevice(device);
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
