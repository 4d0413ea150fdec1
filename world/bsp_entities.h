// The entity text of a BSP level: blocks of double-quoted key/value pairs.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"

class _class;

class _bsp_entity {
public:
  _link link;
  _string_list keys;
  _string_list values;  // parallel to keys; a key left without a value has none
  _string target_name;  // value of the latest "targetname"
  _class* spawned = nullptr;

  // Value of the first key equal to key (case matters), or "" when there is none.
  const char* ValueForKey(const char* key) const;
};

using _bsp_entity_list = _intrusive_list<_bsp_entity, &_bsp_entity::link>;

// The entities a level keeps, as many as the game's map compiler writes; each becomes an actor
// or more, so a crafted file of tens of thousands would cost gigabytes.
constexpr uint32_t kBspMaxEntities = 4096;

// Appends one entity per well-formed block of the text to the list; tokens outside braces and
// a "}" without an open block are skipped, a block left open at the end is dropped. Blocks past
// kBspMaxEntities in the list are left out; returns how many. Every "worldspawn" entity's
// "gridsize" replaces the components of grid_cell_size that parse as positive numbers.
// Logs ".info: num entites: %d." with the number of entities in the list.
uint32_t ParseBSPEntities(_bsp_entity_list& list, const char* text, float grid_cell_size[3]);

// Unlinks and deletes every entity of the list.
void FreeBSPEntities(_bsp_entity_list& list);
