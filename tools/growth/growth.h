// The growth tool: for each reader and each script call over loaded content, it writes inputs
// where each record kind, and each pair of kinds, grows 1x, 2x, 4x and 8x, runs them in this
// process and prints time and peak memory per doubling. A step above 2.5x is a fault: some work
// grows faster than the file.
//
// A family of cases lives in a file of its own here and registers them with a static
// growth::_registrar.
//
// Frame cases ("frames/..."): the load is untimed; what is timed is one frame (Simulate and
// Render, every view) over what the load made, with the player's actor steered there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace growth {

using _counts = std::vector<uint32_t>;

struct _case {
  std::string name;                // reader or call, e.g. "obj" or "legacy/AutofabricateRooms"
  std::vector<std::string> kinds;  // record kinds the input is made of
  _counts base;                    // how many of each kind at 1x (8x should stay near 2 MB)
  // The input holding counts[k] records of kind k.
  std::function<std::string(const _counts& counts)> make;
  // Runs the reader or call over the input in this process and releases what it made. Cases that
  // go through the engine write the input under DataRoot() first (WriteData).
  std::function<void(const std::string& input)> run;
  bool engine = false;  // needs the facade (GL context and data folder) before it runs
  // Untimed work around each run: what the run works over (a scene to save) and its removal.
  std::function<void(const std::string& input)> prepare, finish;
  // prepare runs once per step, then run is repeated over what it made and finish runs once:
  // a frame case's prepare loads, its run draws frames and its finish releases.
  bool frames = false;
  // Untimed before each run of a frame case: puts the player back where the load put it, so
  // every run draws the same view.
  std::function<void()> again;
  // Doublings after the first step: 3 gives 1x to 8x, 4 gives 1x to 16x.
  uint32_t doublings = 3;
};

void Register(_case c);

struct _registrar {
  explicit _registrar(void (*add)()) { add(); }
};

// The facade's data root (ends with '/'); starts the facade on first use.
const std::string& DataRoot();
// Runs a Lua line in the facade and returns its result text.
std::string Lua(const std::string& line);
// Writes bytes to DataRoot() + relative (folders made) and returns "data://" + relative.
std::string WriteData(const std::string& relative, const std::string& bytes);
// Removes DataRoot() + relative and every file beside it whose name starts with the file's name
// (import caches such as "x.obj#0").
void RemoveData(const std::string& relative);
// Frames over loaded content.
// Makes the player's actor "en" with the capsule the README gives it, before a load places it;
// once per process.
void MakePlayer();
// Gives "en" the keys and the camera, as the README does after a load, and runs a few frames
// so that the first frame's one-time work (uploads, first contacts) stays out of the timing.
void SteerPlayer();
// Gives the keys and the camera back to the spectator (before the load is released).
void FreePlayer();
// Simulate(0.05) and Render, count times.
void Frames(uint32_t count);
// Registers "frames/<name>": load (untimed) with the player made before and steered after it,
// frames timed, release (untimed) after the keys are given back.
void RegisterFrames(const std::string& name, std::vector<std::string> kinds, _counts base,
                    std::function<std::string(const _counts& counts)> make,
                    std::function<void(const std::string& input)> load,
                    std::function<void(const std::string& input)> release);

// A fresh name on every call ("growth/<stem>_<n><extension>"), so no cache of an earlier run
// answers for the next one.
std::string FreshName(const std::string& stem, const std::string& extension);
// A folder "growth/<stem>_<count>/" under the data root holding count one-byte files named
// <file_stem><i>.txt, made once per count (outside the timed runs); returns its relative path.
std::string FolderOfFiles(const std::string& stem, uint32_t count, const std::string& file_stem);
// A raw mesh with no geometry named name whose material is the script at material.
std::string EmptyRawMesh(const std::string& name, const std::string& material);
// Imports an empty raw mesh whose material is script (its word MATERIAL replaced by the
// material's quoted name), then forgets what the import registered and removes its files.
void RunMaterialScriptThroughRawMesh(const std::string& stem, const std::string& script);
// A value's bytes as they lie in memory (little-endian here).
template <class T>
std::string Bytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace growth
