/*
 * Parses the level's entity text into entity records and frees them again. The parser scans the
 * text one character at a time. Braces open and close blocks, and quoted tokens alternate between
 * keys and values. Each closed block is appended to the list, up to the cap. Afterwards every
 * worldspawn entity in the list can overwrite the light grid's cell size. Entities the list
 * already held before the call are included in both that pass and the logged count.
 */
#include "world/bsp_entities.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/text_utils.h"

const char* _bsp_entity::ValueForKey(const char* key) const {
  for (uint32_t i = 0; i < keys.count; ++i)
    if (keys[i].Equals(key)) return i < values.count ? values[i].text : "";
  return "";
}

uint32_t ParseBSPEntities(_bsp_entity_list& list, const char* text, float grid_cell_size[3]) {
  _bsp_entity* entity = nullptr;
  uint32_t left_out = 0;
  bool expect_key = true;
  char token[1024];
  for (const char* p = text ? text : ""; *p;) {
    if (*p == '{') {
      delete entity;  // a block opened inside another one is not well formed: drop it
      entity = new _bsp_entity;
      expect_key = true;
      ++p;
    } else if (*p == '}') {
      if (entity && list.Count() < kBspMaxEntities) {
        list.Append(entity);
      } else if (entity) {
        delete entity;
        ++left_out;
      }
      entity = nullptr;
      ++p;
    } else if (*p == '"') {
      const int next = ReadQuotedToken(token, sizeof(token), p);
      // A return of 0 ends the whole scan; any block still open is deleted after the loop.
      if (next == 0) break;
      p += next;
      if (!entity) continue;  // outside braces
      if (expect_key) {
        entity->keys.Append(token);
      } else {
        entity->values.Append(token);
        // The value always belongs to the last key appended, because a "{" resets expect_key, so
        // every value follows a key of the same entity.
        if (entity->keys[entity->keys.count - 1].Equals("targetname")) entity->target_name.Assign(token);
      }
      expect_key = !expect_key;
    } else {
      ++p;
    }
  }
  delete entity;

  list.ForEach([&](_bsp_entity* e) {
    if (!TextEquals(e->ValueForKey("classname"), "worldspawn")) return;
    // Starting from the current sizes lets a partial "gridsize" keep the rest: "64 64" changes x
    // and y and leaves z as it was.
    float size[3] = {grid_cell_size[0], grid_cell_size[1], grid_cell_size[2]};
    std::sscanf(e->ValueForKey("gridsize"), "%f %f %f", &size[0], &size[1], &size[2]);
    // A cell size divides the grid box: only positive, finite sizes are taken.
    for (int k = 0; k < 3; ++k)
      if (std::isfinite(size[k]) && size[k] > 0.0f) grid_cell_size[k] = size[k];
  });
  engine_log(".info: num entites: %d.", static_cast<int>(list.Count()));
  return left_out;
}

void FreeBSPEntities(_bsp_entity_list& list) {
  // Each entity is unlinked before it is deleted, so the list never points at freed memory.
  while (_bsp_entity* e = list.First()) {
    list.Remove(e);
    delete e;
  }
}
