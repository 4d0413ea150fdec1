/*
 * Tests the OpenAL device layer: BuildAlDeviceList turns a NUL-separated list of device names into
 * entries through a probe callback, and InitOpenAL and ShutdownOpenAL open and release the default
 * device with a current context. A fake probe over a table of cases checks the list rules without
 * hardware: duplicates, devices that fail to open, nameless devices and the default index. The
 * later tests use the real default device and need a working OpenAL output. The OpenAL test also
 * captures standard output to check the device name that gets printed.
 */
#include <AL/al.h>
#include <AL/alc.h>

#include <map>
#include <string>

#include "host/platform.h"
#include "host_test_support.h"

namespace {

// A fake system: list name -> the name the opened device reports ("" opens nothing).
AlDeviceProbe FakeProbe(std::map<std::string, std::string> devices, int* calls = nullptr) {
  // The map is captured by value, so the returned probe stays valid after the caller's map is
  // gone. calls, if given, counts every probe, which lets a test check that none happened.
  return [devices, calls](const char* name, _al_device_entry& entry) {
    if (calls) ++*calls;
    auto found = devices.find(name);
    // A list name missing from the map, or mapped to "<fails>", acts as a device that does not
    // open. A name mapped to "" still opens but reports an empty name.
    if (found == devices.end() || found->second == "<fails>") return false;
    entry = _al_device_entry{};
    entry.name = found->second;
    // The fake source count is the reported name's length, so any named device gets a positive
    // count.
    entry.max_sources = static_cast<int>(entry.name.size());
    return true;
  };
}

}  // namespace

TEST(AlDeviceList, DuplicateNamesGiveOneEntry) {
  struct Case {
    const char* label;
    std::string names;  // as ALC_DEVICE_SPECIFIER: NUL-separated, empty name at the end
    const char* default_name;
    std::map<std::string, std::string> devices;
    std::vector<std::string> expected;
    int expected_default;
  };
  // Each names string is given an explicit length because its embedded NULs would otherwise end
  // the literal after the first name. For example, "A\0B\0\0" needs 5 bytes: two 1-byte names,
  // their terminators and the final empty name.
  const Case cases[] = {
      {"same list name twice", std::string("Alpha\0Beta\0Alpha\0\0", 18), "Alpha",
       {{"Alpha", "Alpha"}, {"Beta", "Beta"}}, {"Alpha", "Beta"}, 0},
      {"two list names, one device", std::string("hw:0\0hw:1\0\0", 11), "hw:1",
       {{"hw:0", "Speakers"}, {"hw:1", "Speakers"}}, {"Speakers"}, 0},
      {"default second", std::string("A\0B\0\0", 5), "B", {{"A", "A"}, {"B", "B"}}, {"A", "B"}, 1},
      {"device that does not open", std::string("A\0Broken\0C\0\0", 12), "Broken",
       {{"A", "A"}, {"Broken", "<fails>"}, {"C", "C"}}, {"A", "C"}, -1},
      {"device without a name", std::string("A\0Nameless\0\0", 12), nullptr,
       {{"A", "A"}, {"Nameless", ""}}, {"A"}, -1},
      {"no default name", std::string("A\0\0", 3), nullptr, {{"A", "A"}}, {"A"}, -1},
      {"empty list", std::string("\0", 1), "A", {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    _al_device_list list;
    BuildAlDeviceList(list, c.names.data(), c.default_name, FakeProbe(c.devices));
    ASSERT_EQ(list.entries.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(list.entries[i].name, c.expected[i]);
      // Every kept entry is expected to start out selected.
      EXPECT_TRUE(list.entries[i].selected);
    }
    // The default index counts within the kept entries. In the two-names-one-device case the
    // default hw:1 collapses into entry 0. A default that fails to open, or no default name at
    // all, gives -1.
    EXPECT_EQ(list.default_index, c.expected_default);
  }

  int calls = 0;
  _al_device_list list;
  // A null name list must give an empty list without probing anything, so the counter stays at
  // zero.
  BuildAlDeviceList(list, nullptr, "A", FakeProbe({}, &calls));
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(calls, 0);
}

TEST(AlDeviceList, RealDevicesProbedTwiceGiveOneEntry) {
  const char* default_name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  ASSERT_NE(default_name, nullptr);
  const std::string name = default_name;
  // The default name listed twice, each copy with its NUL, then the terminating empty name. Both
  // probes open the same device, so one entry is expected.
  const std::string names = name + '\0' + name + '\0' + '\0';
  _al_device_list list;
  BuildAlDeviceList(list, names.data(), default_name, ProbeAlDevice);
  ASSERT_EQ(list.entries.size(), 1u);
  const _al_device_entry& entry = list.entries[0];
  EXPECT_EQ(entry.name, name);
  EXPECT_GE(entry.major_version, 1);
  EXPECT_GT(entry.max_sources, 0);
  EXPECT_LE(entry.max_sources, 256);
  EXPECT_FALSE(entry.extension_string.empty());
  EXPECT_EQ(list.default_index, 0);
  // Probing leaves no context of its own current.
  EXPECT_EQ(alcGetCurrentContext(), nullptr);

  _al_device_entry missing;
  // A name that no device has must make the real probe report failure.
  EXPECT_FALSE(ProbeAlDevice("no such device", missing));
}

TEST(OpenAL, OpensTheDefaultDeviceWithACurrentContext) {
  host_test::StdoutCapture capture;
  int max_sources = -1;
  _openal_device device = InitOpenAL(max_sources);
  const std::string printed = capture.Finish();
  ASSERT_TRUE(device.ok);
  ASSERT_NE(device.device, nullptr);
  ASSERT_NE(device.context, nullptr);
  EXPECT_EQ(alcGetCurrentContext(), device.context);
  EXPECT_EQ(alcGetContextsDevice(device.context), device.device);
  EXPECT_GT(max_sources, 0);
  EXPECT_LE(max_sources, 256);

  const char* name = alcGetString(device.device, ALC_DEVICE_SPECIFIER);
  ASSERT_NE(name, nullptr);
  if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) {
    EXPECT_NE(printed.find(std::string("OpenAL device: ") + name), std::string::npos) << printed;
  }
  EXPECT_EQ(printed.find("(null)"), std::string::npos) << printed;

  // The context works: sources can be made.
  ALuint source = 0;
  alGetError();
  alGenSources(1, &source);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  alDeleteSources(1, &source);

  // CountMaxSources leaves no source behind.
  const int counted = CountMaxSources();
  EXPECT_EQ(counted, max_sources);
  EXPECT_EQ(CountMaxSources(), counted);

  ShutdownOpenAL(device);
  EXPECT_FALSE(device.ok);
  EXPECT_EQ(device.context, nullptr);
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  ShutdownOpenAL(device);  // nothing left to release
}
