// A small level with submodels and a cobweb for the tests of the actors a level's entities
// make, and the entity text that goes into it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/bsp_writer.h"

class _actor3;

namespace tamber_test {

// The six faces and the solid brush of a box, as the next submodel of the level.
void AddBoxModel(BspDescription& level, std::array<float, 3> lo, std::array<float, 3> hi);
// A 3 x 3 patch of a cobweb shader hanging in the plane y = 8, its top row at t = 0.
void AddCobweb(BspDescription& level);
// SmallLevel with its halves now areas 0 (x > 0) and 1 (x < 0), a cobweb in the world and two
// box submodels: 1 straddles x = 0 outside the solid world box, 2 stands in area 0.
BspDescription EntityLevel(const std::string& entities);
// One entity block of key and value pairs.
std::string Entity(const std::vector<std::pair<std::string, std::string>>& pairs);
// Entities for EntityLevel: 0 the world, 1 and 3 non-player characters (at (4, -6, 0) and
// (6, -6, 0)), 2 a door on submodel 1 that slides 3 up, 4 a static mover on submodel 2.
std::string CharactersAndDoorEntities();
// Writes EntityLevel with those entities into the data root; returns its path,
// "data://level_saves/maps/guards.bsp".
std::string WriteCharactersAndDoorLevel();
// A floor 128 units square and count func_doors, all the same box 8 x 64 x 96 over its middle
// (one quad and one brush each, opening along +x), with the player start 24 units from their
// middle, inside every door's trigger. tools/doors_level writes it to a file.
BspDescription DoorsAtOneSpot(uint32_t count);
// The actor entity n of the loaded level made, while it exists.
_actor3* EntityActor(int32_t n);
// A small actor without gravity named "visitor", standing in the trigger of that door above it
// (clear of the door open): the door opens while it stays.
_actor3* VisitorAboveTheDoor();

}  // namespace tamber_test
