// Items and spells carried by actors: the spell kinds and the spell actors made for them.
#pragma once

#include <cstdint>

class _actor3;

enum _spell_kind : uint32_t {
  SPELL_FIREBALL = 20,
  SPELL_LIGHTNING = 21,
  SPELL_POISON = 22,
  SPELL_TELEPORT = 23,
};

// Makes the spell actor of a spell name ("fireball", "lightning", "poison", "teleport", compared
// exactly) and adds it to the actor's spell list; null for an unknown name.
_actor3* AddSpellToActor(_actor3* actor, const char* spell_name);

// Entries looked at to find the one that holds an item (for tests: it follows the item's
// carriers, not the length of the list).
extern uint64_t inventory_entry_steps;

// Takes a deleted item out of every actor's inventory and spell list.
void ForgetCarriedItem(_actor3* item);
