// One budget per load (a level, a model import, a conversion, a font, a voxel file...): what
// the load makes is charged where the engine makes it (vertices and indices of descriptors,
// actors, decoded pictures, bytes written, log lines) against allowances that grow with the
// bytes the load reads, from a floor that real files stay far below. A path that no reader
// check names is bounded too. Loads inside a load (a level's models, a model's pictures)
// share the outer load's budget.
#pragma once

#include <cstdint>
#include <string>

enum class _load_cost : int {
  geometry_bytes,  // descriptor vertices and indices, and animation keys, in bytes
  actors,
  picture_bytes,   // decoded pictures
  bytes_written,
  log_lines,
  script_microseconds,  // time of the Lua that came inside the load's data (material scripts)
  count
};

// Opens a load on this thread for its lifetime; a scope inside another joins it. source names
// the load in its lines (a path, usually).
class _load_scope {
public:
  explicit _load_scope(const char* source);
  ~_load_scope();
  _load_scope(const _load_scope&) = delete;
  _load_scope& operator=(const _load_scope&) = delete;

private:
  bool outermost_;
};

// Charges amount of a cost to the load on this thread: true when it stays within the load's
// allowance, and always outside a load. The first refusal of each kind logs one line naming
// the load and the limit; the load is then over its budget.
bool ChargeLoad(_load_cost cost, uint64_t amount);
// Gives back the part of a charge that was reserved and not made (an encoded copy charged at
// its largest possible size before it was made, then smaller). Never below zero.
void RefundLoad(_load_cost cost, uint64_t amount);
// True once the load on this thread was refused something it would make (log lines aside):
// loops that make many things stop there.
bool LoadOverBudget();
// Raises the allowances of the load on this thread by the bytes of a file it reads, once per
// file however often it is read.
void CountLoadRead(uint64_t device, uint64_t inode, uint64_t bytes);
// The allowance of a cost for the load on this thread now (0 outside a load), and for a load
// that has read that many bytes.
uint64_t LoadAllowance(_load_cost cost);
uint64_t LoadAllowanceFor(_load_cost cost, uint64_t bytes_read);
// What the load on this thread has charged of a cost so far (0 outside a load).
uint64_t LoadCharged(_load_cost cost);
bool InLoad();
// Files opened for reading on a thread with no load open, since the process started. Every
// reader of what a user supplies opens a load or joins one; scripts and shader sources, which
// make nothing the budget counts, are read outside.
uint64_t FilesReadOutsideLoads();
// A cost's allowance: floor + bytes read x per_byte / per_bytes. Tests lower it to show a cost
// stopped with small files.
struct _load_allowance {
  uint64_t floor = 0;
  uint64_t per_byte = 0;
  uint64_t per_bytes = 1;
};
_load_allowance LoadBudgetRule(_load_cost cost);
void SetLoadBudgetRule(_load_cost cost, const _load_allowance& allowance);
