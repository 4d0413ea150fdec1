// Removing an actor touches only what refers to it: the references of other actors (the ground
// they stand on, their resolved target) are listed by the actor they point at, the delete queue
// is a list, and an actor leaves wherever it stands in the lists, also in the middle of the
// frame's walk. The save keeps its order of held actors, targets and the rest.
#include <string>
#include <vector>

#include "core/stream.h"
#include "gameplay/actor_test_support.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using actor_test::ActorWorld;

std::vector<std::string> Names(const _actor_delete_queue& queue) {
  std::vector<std::string> names;
  for (_actor3* a = queue.First(); a; a = queue.Next(a)) names.push_back(a->name.text);
  return names;
}

std::vector<std::string> Names(const _active_actor_list& list) {
  std::vector<std::string> names;
  for (_actor3* a = list.First(); a; a = list.Next(a)) names.push_back(a->name.text);
  return names;
}

struct _place {
  const char* what;
  int count;  // actors made, in creation order
  int doomed;
};

class ActorRemoval : public ActorWorld, public ::testing::WithParamInterface<_place> {};

TEST_P(ActorRemoval, ReferencesToTheActorAreClearedWhereverItStands) {
  const _place place = GetParam();
  std::vector<_actor3*> actors;
  for (int i = 0; i < place.count; ++i) actors.push_back(NewActor(ACTOR_HUMANOID, ("ar_" + std::to_string(i)).c_str()));
  _actor3* doomed = actors[place.doomed];
  _actor3* other = place.count > 1 ? actors[place.doomed == 0 ? 1 : 0] : nullptr;
  // Every other actor stands on the doomed one; the odd ones target it, the even ones another.
  auto targets_doomed = [](int i) { return i % 2 == 1; };
  std::vector<int> referring;
  for (int i = 0; i < place.count; ++i) {
    if (i == place.doomed) continue;
    actors[i]->stood_upon = doomed;
    actors[i]->target_actor = targets_doomed(i) ? static_cast<_class*>(doomed) : other;
    referring.push_back(i);
  }
  // The actor may resolve itself as its target.
  doomed->target_actor = doomed;
  auto count_to_doomed = [&] {
    uint32_t n = 1;
    for (int i : referring) n += targets_doomed(i) ? 2 : 1;
    return n;
  };
  EXPECT_EQ(doomed->references.Count(), count_to_doomed());
  // A referring actor that goes first leaves the list.
  if (referring.size() > 1) {
    const int leaving = referring.back();
    referring.pop_back();
    actors[leaving]->DeleteChildren();
    delete actors[leaving];
    EXPECT_EQ(doomed->references.Count(), count_to_doomed());
  }
  // So does a reference that moves on.
  if (other) {
    actors[referring[0]]->stood_upon = nullptr;
    actors[referring[0]]->stood_upon = doomed;
    EXPECT_EQ(doomed->references.Count(), count_to_doomed());
  }

  doomed->QueueDelete();
  FlushDeletedActors();
  uint32_t to_other = 0;
  for (int i : referring) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actors[i]->stood_upon, nullptr);
    EXPECT_EQ(static_cast<_class*>(actors[i]->target_actor), targets_doomed(i) ? &invalid_class : other);
    to_other += targets_doomed(i) ? 0 : 1;
  }
  // The references to the actors that stay are kept.
  if (other) {
    EXPECT_EQ(other->references.Count(), to_other);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, ActorRemoval,
                         ::testing::Values(_place{"first", 6, 0}, _place{"middle", 6, 3}, _place{"last", 6, 5},
                                           _place{"only", 1, 0}),
                         [](const ::testing::TestParamInfo<_place>& info) { return std::string(info.param.what); });

class ActorQueue : public ActorWorld {};

TEST_F(ActorQueue, TheDeleteQueueKeepsItsOrderAndForgetsAnActorThatWentMeanwhile) {
  std::vector<_actor3*> q;
  for (int i = 0; i < 5; ++i) q.push_back(NewActor(ACTOR_OBJECT, ("aq_" + std::to_string(i)).c_str()));
  for (int i : {3, 0, 4, 1, 0}) q[i]->QueueDelete();
  EXPECT_EQ(Names(actor_delete_queue), (std::vector<std::string>{"aq_3", "aq_0", "aq_4", "aq_1"}));
  // As the next level's load deletes the actors of the one before: at once.
  q[4]->DeleteChildren();
  delete q[4];
  q[3]->DeleteChildren();
  delete q[3];
  EXPECT_EQ(Names(actor_delete_queue), (std::vector<std::string>{"aq_0", "aq_1"}));
  FlushDeletedActors();
  EXPECT_EQ(actor_delete_queue.Count(), 0u);
  for (int i : {0, 1, 3, 4}) EXPECT_TRUE(IsInvalid(FindClassByName(("aq_" + std::to_string(i)).c_str()))) << i;
  EXPECT_EQ(AsActor(FindClassByName("aq_2")), q[2]);
}

TEST_F(ActorQueue, KilledActorsLeaveInTheFrameThatFoundThemAndTheOthersKeepTheirOrder) {
  std::vector<_actor3*> h;
  for (int i = 0; i < 5; ++i) {
    h.push_back(Humanoid(("ak_" + std::to_string(i)).c_str(), {static_cast<float>(3 * i), 0, 1.2f}));
    h.back()->last_visible_frame = frame_clock.frame;
  }
  Frames(1);
  ASSERT_EQ(Names(active_actor_list), (std::vector<std::string>{"ak_0", "ak_1", "ak_2", "ak_3", "ak_4"}));
  for (int i : {0, 2, 4}) h[i]->uints[6] = 1;
  Frames(1);
  EXPECT_EQ(Names(active_actor_list), (std::vector<std::string>{"ak_1", "ak_3"}));
  for (int i : {0, 2, 4}) EXPECT_TRUE(IsInvalid(FindClassByName(("ak_" + std::to_string(i)).c_str()))) << i;
  EXPECT_EQ(actor_delete_queue.Count(), 0u);
}

class ActorSaveOrder : public ActorWorld {};

TEST_F(ActorSaveOrder, HeldActorsThenTargetsDeepestFirstThenTheRestInListOrder) {
  _actor3* base = NewActor(ACTOR_HUMANOID, "as_base");
  auto clone = [base](const char* name) { return CloneActorAt(base, name, 0, 0, 0); };
  clone("as_rest1");
  _actor3* f1 = clone("as_f1");
  _actor3* t1 = clone("as_t1");
  _actor3* t2 = clone("as_t2");
  _actor3* held = clone("as_held");
  _actor3* t3 = clone("as_t3");
  _actor3* c1 = clone("as_c1");
  _actor3* c2 = clone("as_c2");
  _actor3* rest2 = clone("as_rest2");
  f1->target_id = t1->id;  // a chain: f1 -> t1 -> t2
  t1->target_id = t2->id;
  rest2->target_id = t2->id;  // a second follower of t2
  held->spawn_state = SPAWN_HELD;
  held->target_id = t3->id;
  c1->target_id = c2->id;  // a cycle
  c2->target_id = c1->id;
  {
    _stream out("data://as_order.lua", IO_WRITE);
    WriteAllActorsScript(&out);
  }
  held->spawn_state = SPAWN_TEMPLATE;
  std::vector<std::string> order;
  const std::string text = tamber_test::ReadWholeFile(tamber_test::DataRoot() + "as_order.lua");
  for (size_t at = text.find("CloneActor( from, \""); at != std::string::npos;
       at = text.find("CloneActor( from, \"", at + 1)) {
    const size_t start = at + 19;
    order.push_back(text.substr(start, text.find('"', start) - start));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"as_held", "as_t3", "as_t2", "as_t1", "as_c1", "as_c2", "as_rest1",
                                             "as_f1", "as_rest2"}))
      << text;
  // The cycle's link to the actor written later comes after every actor.
  EXPECT_NE(text.find("id0 = SearchClass( \"as_c1\")\nwhat = SearchClass( \"as_c2\")\n"), std::string::npos) << text;
}

}  // namespace
