/*
 * Probes the OpenAL devices and opens the default one for the host. EnumerateAlDevices lists each
 * device the enumeration extension names, opening each one in a temporary context to read its ALC
 * version, a fixed set of extensions and how many sources it can create, and then restores
 * whatever context was current. InitOpenAL prints that list, opens the default device with HRTF
 * requested and makes its context current. It takes the source count from the list entry with the
 * same device name, or counts again. ShutdownOpenAL undoes InitOpenAL and resets the handle.
 */
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstdio>
#include <cstring>

#include "host/platform.h"

namespace {

constexpr const char* kAlcExtensions[] = {"ALC_EXT_CAPTURE", "ALC_EXT_EFX"};
constexpr const char* kAlExtensions[] = {"AL_EXT_OFFSET", "AL_EXT_LINEAR_DISTANCE", "AL_EXT_EXPONENT_DISTANCE",
                                         "EAX2.0", "EAX3.0", "EAX4.0", "EAX5.0", "EAX-RAM"};
// Caps the count and sizes the stack array, so no device is ever reported with more than 256
// sources.
constexpr int kMaxSources = 256;

std::string TextOrEmpty(const ALCchar* text) { return text ? std::string(text) : std::string(); }

void PrintEntry(const _al_device_entry& entry, bool is_default) {
  std::printf("OpenAL device: %s%s, ALC %d.%d, %d sources\n", entry.name.c_str(), is_default ? " (default)" : "",
              entry.major_version, entry.minor_version, entry.max_sources);
  if (!entry.extensions.empty()) {
    std::printf("  extensions:");
    for (const std::string& name : entry.extensions) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  if (!entry.extension_string.empty()) std::printf("  ALC extensions: %s\n", entry.extension_string.c_str());
}

}  // namespace

// Works in the current context, generating one source at a time until alGenSources fails or the
// cap is reached, then deleting all of them. The first alGetError clears any earlier error that
// would otherwise end the count at 0.
int CountMaxSources() {
  ALuint sources[kMaxSources];
  int count = 0;
  alGetError();
  while (count < kMaxSources) {
    alGenSources(1, &sources[count]);
    if (alGetError() != AL_NO_ERROR) break;
    ++count;
  }
  if (count > 0) alDeleteSources(count, sources);
  return count;
}

// On any failure to open, create or make current, returns false with nothing left open and entry
// untouched. On success, entry is reset first so that a reused entry keeps no old extensions.
bool ProbeAlDevice(const char* name, _al_device_entry& entry) {
  ALCdevice* device = alcOpenDevice(name);
  if (!device) return false;
  ALCcontext* previous = alcGetCurrentContext();
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (!context || !alcMakeContextCurrent(context)) {
    if (context) alcDestroyContext(context);
    alcCloseDevice(device);
    return false;
  }
  entry = _al_device_entry{};
  entry.name = TextOrEmpty(alcGetString(device, ALC_DEVICE_SPECIFIER));
  ALCint version = 0;
  alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &version);
  entry.major_version = version;
  version = 0;
  alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &version);
  entry.minor_version = version;
  for (const char* extension : kAlcExtensions)
    if (alcIsExtensionPresent(device, extension)) entry.extensions.push_back(extension);
  for (const char* extension : kAlExtensions)
    if (alIsExtensionPresent(extension)) entry.extensions.push_back(extension);
  entry.extension_string = TextOrEmpty(alcGetString(device, ALC_EXTENSIONS));
  entry.max_sources = CountMaxSources();

  // The previous context, possibly null, is made current again before ours is destroyed, so a
  // context is never destroyed while current.
  alcMakeContextCurrent(previous);
  alcDestroyContext(context);
  alcCloseDevice(device);
  return true;
}

// names is ALC's list of NUL-terminated strings ended by an empty one; "A\0B\0\0" probes "A" and
// then "B". Devices that fail the probe or report an empty name are skipped. Names reporting the
// same specifier share the first entry, and default_index matches the enumerated name, not the
// reported one.
void BuildAlDeviceList(_al_device_list& list, const char* names, const char* default_name,
                       const AlDeviceProbe& probe) {
  list = _al_device_list{};
  if (!names) return;
  for (const char* name = names; *name; name += std::strlen(name) + 1) {
    _al_device_entry entry;
    if (!probe(name, entry) || entry.name.empty()) continue;
    int index = -1;
    for (size_t i = 0; i < list.entries.size(); ++i)
      if (list.entries[i].name == entry.name) index = static_cast<int>(i);
    if (index < 0) {
      index = static_cast<int>(list.entries.size());
      list.entries.push_back(std::move(entry));
    }
    if (default_name && std::strcmp(name, default_name) == 0) list.default_index = index;
  }
  for (_al_device_entry& entry : list.entries) entry.selected = true;
}

void EnumerateAlDevices(_al_device_list& list) {
  list = _al_device_list{};
  // Without enumeration the list stays empty, and InitOpenAL then counts the sources of the opened
  // device itself.
  if (!alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) return;
  BuildAlDeviceList(list, alcGetString(nullptr, ALC_DEVICE_SPECIFIER),
                    alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER), ProbeAlDevice);
}

_openal_device InitOpenAL(int& max_sources) {
  _openal_device result;
  _al_device_list list;
  EnumerateAlDevices(list);
  for (size_t i = 0; i < list.entries.size(); ++i)
    PrintEntry(list.entries[i], static_cast<int>(i) == list.default_index);
  std::fflush(stdout);

  result.device = alcOpenDevice(nullptr);
  if (!result.device) return result;
  // The zero ends the attribute list; ALC_HRTF_SOFT comes from alext.h.
  const ALCint attributes[] = {ALC_HRTF_SOFT, ALC_TRUE, 0};
  result.context = alcCreateContext(result.device, attributes);
  if (!result.context || !alcMakeContextCurrent(result.context)) {
    // Leaves result with ok false and null handles.
    ShutdownOpenAL(result);
    return result;
  }
  // The count from the list when the opened device is listed; counted afresh otherwise.
  const std::string opened = TextOrEmpty(alcGetString(result.device, ALC_DEVICE_SPECIFIER));
  int sources = -1;
  for (const _al_device_entry& entry : list.entries)
    if (entry.name == opened) sources = entry.max_sources;
  // A device listed with 255 sources reuses that number without generating sources a second time.
  max_sources = sources >= 0 ? sources : CountMaxSources();
  result.ok = true;
  return result;
}

void ShutdownOpenAL(_openal_device& device) {
  if (device.context) {
    // The current context is cleared only when it is this one, so another current context is left
    // alone.
    if (alcGetCurrentContext() == device.context) alcMakeContextCurrent(nullptr);
    alcDestroyContext(device.context);
  }
  if (device.device) alcCloseDevice(device.device);
  // The reset makes a second call do nothing.
  device = _openal_device{};
}
