// The devices the facade started on.
#pragma once

// GL and AL identity strings kept for the information text.
struct _device_identity {
  const char* gl_vendor;
  const char* gl_renderer;
  const char* gl_version;
  const char* al_vendor;
  const char* al_renderer;
  const char* al_version;
};
extern _device_identity device_identity;
