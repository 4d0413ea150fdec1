// The on-screen inventory of the steered actor is built in memory that follows the length of its
// text, whatever the number of items: a text rebuilt line by line would be copied once a line,
// every frame. A process of its own: malloc is wrapped here to count what a frame asks for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/render.h"
#include "gameplay/actor.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/malloc_wrapped.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> requested{0};

}  // namespace

#if TAMBER_MALLOC_WRAPPED
extern "C" void* __libc_malloc(size_t size);

extern "C" void* malloc(size_t size) {
  if (counting.load(std::memory_order_relaxed)) requested.fetch_add(size, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

namespace {

TEST(InventoryOverlay, ALongInventoryIsBuiltInMemoryOfItsOwnLength) {
  if (!TAMBER_MALLOC_WRAPPED) GTEST_SKIP() << "malloc belongs to the sanitizer";
  tamber_test::Engine();
  _actor3* owner = NewActor(ACTOR_HUMANOID, "ov_owner");
  ASSERT_NE(owner, nullptr);
  // Past the longest text one draw takes: the list is refused as a whole, as it always was.
  constexpr uint32_t kItems = 2000;
  size_t length = std::string("<blue>Inventory<white>").size();
  for (uint32_t i = 0; i < kItems; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ov_inventory_item_%04u", i);
    _actor3* item = NewActor(ACTOR_OBJECT, name);
    ASSERT_NE(item, nullptr);
    item->uints[5] = 1;
    owner->AddItem(item);
    length += 1 + std::string(name).size();
  }
  ASSERT_EQ(owner->inventory.Count(), kItems);
  SetUserControlledActorObject(owner);
  ClearTextQueue();

  tamber_test::LogCapture log;
  requested = 0;
  counting = true;
  DrawInventoryLists();
  counting = false;
  ClearTextQueue();

  EXPECT_LT(requested.load(), 16 * length) << "for a text of " << length << " characters";
  // The same text as before: its length is the one the refusal names.
  EXPECT_EQ(log.Count("!warning: text of " + std::to_string(length) + " characters not queued"), 1u) << log.All();
  SetUserControlledActorObject(nullptr);
  DeleteAllActors();
}

}  // namespace
