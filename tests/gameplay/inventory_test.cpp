// Items and spells carried by actors: the hand bone, taking, dropping and rotating, the item
// actions of the torso, weapon volleys, spells, damage through hit factors, the owner's
// deletion, the save lines and the on-screen lists.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <btBulletDynamicsCommon.h>

#include "core/stream.h"
#include "engine/render.h"
#include "gameplay/actor_test_support.h"
#include "gameplay/inventory.h"
#include "gameplay/projectile.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_node.h"
#include "scene/text_queue.h"
#include "support/harness.h"
#include "support/script_calls.h"

namespace {

using actor_test::Placement;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::WithIds;

// Fixture on ActorWorld for the carrying tests. Projectiles live on the global projectile_list,
// which CountProjectiles counts, so the list is emptied both before and after each test.
class Inventory : public actor_test::ActorWorld {
protected:
  // The base world is built first, so freeing projectiles works on a fully set-up engine.
  void SetUp() override {
    ActorWorld::SetUp();
    FreeAllProjectiles();
  }
  // Projectiles are freed while the world still exists, then the base tears the world down, in the
  // reverse order of SetUp.
  void TearDown() override {
    FreeAllProjectiles();
    ActorWorld::TearDown();
  }
  // A humanoid that counts as just seen: the AI rests actors unseen for 200 frames.
  _actor3* Person(const char* name, _vec3 at) {
    _actor3* a = Humanoid(name, at);
    a->last_visible_frame = frame_clock.frame;
    return a;
  }
  // A plain ACTOR_OBJECT at the given spot. The physics body is synced to the placement so that
  // picking and dropping see the item where it was placed.
  _actor3* Item(const char* name, _vec3 at) {
    _actor3* a = NewActor(ACTOR_OBJECT, name);
    a->global = Placement(at);
    a->ForceSyncPhysicsBody();
    a->UpdateInfluence();
    return a;
  }
  // Adds a named node carrying only a translation (no rotation is passed), then refreshes the
  // owner. The node's name decides its role: humanoids here use "rhang_tag_bone" and
  // "lhang_tag_bone", walkers "l_gun" and brutes "rhand_tag_bone".
  static _node2* Bone(_actor3* owner, const char* name, _vec3 at) {
    _node2* bone = owner->AddNode(name);
    bone->SetLocalTransform(&at, nullptr);
    owner->UpdateInfluence();
    return bone;
  }
  // Gives 0xFFFFFFFF when the item has no entry, so "not carried" stays distinct from 0. The tests
  // read 0 as "carried, but on no bone".
  static uint32_t BoneOf(_actor3* owner, _actor3* item) {
    _inventory_entry* e = owner->FindInventoryEntry(item);
    return e ? e->bone_id : 0xFFFFFFFFu;
  }
  // Each name is followed by one space, in list order. For example, sword then shield gives
  // "iv_sword iv_shield ", and an empty list gives "".
  static std::string Names(const _inventory_list& list) {
    std::string names;
    for (_inventory_entry* e = list.First(); e; e = list.Next(e)) names += std::string(e->item->name.text) + " ";
    return names;
  }
};

// Only the first inventory entry hangs on the hand. Throwing, rotating or deleting the bone moves
// that role on or clears it.
TEST_F(Inventory, TheHandBoneGoesToTheFirstItemAndOnWhenItLeaves) {
  _actor3* hero = Person("iv_hero", {0, 0, 1.2f});
  _node2* hand = Bone(hero, "rhang_tag_bone", {0.3f, -0.2f, 0.4f});
  _actor3* sword = Item("iv_sword", {3, 0, 1});
  _actor3* shield = Item("iv_shield", {3, 2, 1});
  // WithIds replaces the {h}, {s}, {d} and {b} placeholders in the Lua text with these objects.
  const std::map<std::string, const _class*> ids = {{"h", hero}, {"s", sword}, {"d", shield}, {"b", hand}};
  Lua(WithIds("AddActorToActorInventory({h}, {s}) AddActorToActorInventory({h}, {d})", ids));
  ASSERT_EQ(Names(hero->inventory), "iv_sword iv_shield ");
  EXPECT_EQ(BoneOf(hero, sword), hand->id);
  // The second item is taken but gets bone 0, and as a held item it leaves the active actor list.
  EXPECT_EQ(BoneOf(hero, shield), 0u);
  EXPECT_EQ(sword->spawn_state, SPAWN_HELD);
  EXPECT_FALSE(active_actor_list.Contains(shield));
  EXPECT_EQ(Lua(WithIds("return SearchInventory({h}, 'iv_shield')", ids)), std::to_string(shield->id) + " ");
  // The name lookup is case-sensitive: the upper-case spelling finds nothing and returns 0.
  EXPECT_EQ(Lua(WithIds("return SearchInventory({h}, 'IV_SHIELD')", ids)), "0 ");
  {
    // The block ends the stream's life before the file is read back below.
    _stream out("data://iv_inventory.lua", IO_WRITE);
    hero->WriteInventory(&out, "id0");
  }
  std::ifstream saved(std::filesystem::path(tamber_test::DataRoot()) / "iv_inventory.lua");
  // Each carried item gives two lines, a SearchClass by name and an AddActorToActorInventory with
  // the owner variable passed in ("id0"), in inventory order.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
            "what = SearchClass( \"iv_sword\")\nAddActorToActorInventory( id0, what)\n"
            "what = SearchClass( \"iv_shield\")\nAddActorToActorInventory( id0, what)\n");

  // Throwing drops the sword one unit ahead of the hand; the shield takes the hand quietly.
  LogCapture log;
  // The hand's world position is taken from the translation column m[12..14] before the throw
  // moves anything.
  const _vec3 hand_at = {hand->global.m[12], hand->global.m[13], hand->global.m[14]};
  hero->pending_actions.torso = ACTOR_ACTION_THROW;
  // The throw acts on the first entry, the sword. Afterwards the shield is first and takes the
  // hand.
  Frames(1);
  EXPECT_EQ(Names(hero->inventory), "iv_shield ");
  EXPECT_EQ(BoneOf(hero, shield), hand->id);
  EXPECT_EQ(sword->spawn_state, SPAWN_ACTIVE);
  // The drop point is hand x + 1 with the hand's y. For this hero, "ahead" is +x.
  EXPECT_NEAR(sword->global.m[12], hand_at.x + 1.0f, 0.05f);
  EXPECT_NEAR(sword->global.m[13], hand_at.y, 0.05f);
  EXPECT_FALSE(log.Contains("itt gaz van"));

  // Rotating one item does nothing; with two the hand goes with the entry that becomes first.
  hero->pending_actions.torso = ACTOR_ACTION_NEXT_ITEM;
  // With one entry, rotating leaves the same item first and still on the hand.
  Frames(1);
  EXPECT_EQ(BoneOf(hero, shield), hand->id);
  // Adding the sword again appends it at the end with no bone.
  Lua(WithIds("AddActorToActorInventory({h}, {s})", ids));
  EXPECT_EQ(BoneOf(hero, sword), 0u);
  Frames(1);  // only a new action rotates
  hero->pending_actions.torso = ACTOR_ACTION_NEXT_ITEM;
  Frames(1);
  // Rotation moves the first entry to the end, so "shield sword" becomes "sword shield", and the
  // hand moves with the new first entry.
  EXPECT_EQ(Names(hero->inventory), "iv_sword iv_shield ");
  EXPECT_EQ(BoneOf(hero, sword), hand->id);
  EXPECT_EQ(BoneOf(hero, shield), 0u);

  // The sword follows the hand; when the hand goes, the sword stays without a bone.
  hero->dirty = 1;
  // Setting dirty makes this frame move held items to their bones. The y coordinate must then
  // match the hand's exactly.
  Frames(1);
  EXPECT_EQ(sword->global.m[13], hand->global.m[13]);
  Lua(WithIds("DeleteNode({b})", ids));
  Frames(1);
  // Once the bone node is deleted, the entry keeps the item but its bone id falls to 0. The item
  // stays SPAWN_HELD.
  EXPECT_EQ(BoneOf(hero, sword), 0u);
  EXPECT_EQ(sword->spawn_state, SPAWN_HELD);

  // Taken out by script: at the owner's placement, nothing ahead.
  Lua(WithIds("RemoveActorFromActorInventory({h}, {s}) RemoveActorFromActorInventory({h}, {s})", ids));
  // The second remove finds no entry and changes nothing. The first put the sword back at the
  // owner's own x, not one unit ahead.
  EXPECT_EQ(Names(hero->inventory), "iv_shield ");
  EXPECT_EQ(sword->global.m[12], hero->global.m[12]);
  EXPECT_EQ(sword->spawn_state, SPAWN_ACTIVE);
}

// An AI that finds its first weapon empty asks to throw it. The weapon is rotated to the end
// before the throw happens.
TEST_F(Inventory, AnEmptyWeaponGoesToTheEndAndTheHandToTheNewFirst) {
  _actor3* hunter = Person("iv_hunter", {0, 0, 1.2f});
  _node2* hand = Bone(hunter, "rhang_tag_bone", {0.3f, 0, 0.4f});
  _actor3* prey = Person("iv_prey", {6, 0, 1.2f});
  _actor3* gun = Item("iv_empty_gun", {1, 0, 1});
  // Projectile kind 1, with uints[12], the round count used in the volley tests, left unset.
  gun->uints[11] = 1;
  hunter->AddItem(gun);
  hunter->AddItem(Item("iv_first_aid", {1, 1, 1}));
  hunter->AddItem(Item("iv_rope", {1, 2, 1}));
  // Chasing a target makes StepAI look at the weapon in hand.
  hunter->uints[10] = AI_CHASE;
  hunter->target_id = prey->id;
  hunter->target_actor = prey;
  hunter->StepAI();
  // Only the torso action is requested here; no frame runs, so nothing is thrown yet.
  EXPECT_EQ(hunter->pending_actions.torso, static_cast<uint32_t>(ACTOR_ACTION_THROW));
  // The empty gun has gone from first to last and the other entries kept their order.
  EXPECT_EQ(Names(hunter->inventory), "iv_first_aid iv_rope iv_empty_gun ");
  EXPECT_EQ(hunter->inventory.First()->bone_id, hand->id);
  EXPECT_EQ(BoneOf(hunter, gun), 0u);
}

// The save script holds the carried clone first and hands it back to its owner's clone.
TEST_F(Inventory, CarriedItemsComeBackFromTheSaveScript) {
  // Run twice: before saving, and again after everything is deleted. That way the same template
  // classes exist by name when the script is replayed.
  auto templates = [] {
    _actor3* man = NewActor(ACTOR_HUMANOID, "iv_man");
    Bone(man, "rhang_tag_bone", {0.3f, 0, 0.4f});
    NewActor(ACTOR_OBJECT, "iv_thing");
  };
  templates();
  // Clones are what the save writes out; the templates stay as plain classes.
  _actor3* owner = CloneActorAt(AsActor(FindClassByName("iv_man")), "iv_man_1", 0, 0, 1.2f);
  _actor3* thing = CloneActorAt(AsActor(FindClassByName("iv_thing")), "iv_thing_1", 2, 0, 1);
  owner->AddItem(thing);
  {
    _stream out("data://iv_saved.lua", IO_WRITE);
    WriteAllActorsScript(&out);
  }
  std::ifstream saved(std::filesystem::path(tamber_test::DataRoot()) / "iv_saved.lua");
  const std::string script(std::istreambuf_iterator<char>(saved), {});
  // Clears clones and templates alike, so everything afterwards must come from the script.
  DeleteAllActors();
  templates();
  Lua(script);
  owner = AsActor(FindClassByName("iv_man_1"));
  thing = AsActor(FindClassByName("iv_thing_1"));
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(Names(owner->inventory), "iv_thing_1 ");
  EXPECT_EQ(thing->spawn_state, SPAWN_HELD);
  // Ids change on reload, so the expected bone is the reloaded owner's child node, looked up by
  // its name.
  EXPECT_EQ(BoneOf(owner, thing), FindChildClass("iv_man_1", "rhang_tag_bone")->id);
}

TEST_F(Inventory, TheOwnersKindChoosesTheBoneAndWhoCanCarry) {
  _actor3* walker = NewActor(ACTOR_WALKER, "iv_walker");
  _node2* gun = Bone(walker, "l_gun", {0, 0, 1});
  _actor3* brute = NewActor(ACTOR_BRUTE, "iv_brute");
  _node2* fist = Bone(brute, "rhand_tag_bone", {0, 0, 1});
  _actor3* box = NewActor(ACTOR_OBJECT, "iv_box");
  _actor3* victim = NewActor(ACTOR_HUMANOID, "iv_victim");
  _actor3* a = Item("iv_a", {1, 0, 1});
  _actor3* b = Item("iv_b", {2, 0, 1});
  // The walker hangs every item on "l_gun". The brute hangs only its first item on
  // "rhand_tag_bone"; a second item gets bone 0.
  const struct {
    _actor3* owner;
    _actor3* item;
    uint32_t bone;
  } cases[] = {{walker, a, gun->id}, {walker, b, gun->id}, {brute, victim, fist->id}};
  for (const auto& c : cases) {
    c.owner->AddItem(c.item);
    EXPECT_EQ(BoneOf(c.owner, c.item), c.bone) << c.item->name.text;
  }
  _actor3* c = Item("iv_c", {3, 0, 1});
  brute->AddItem(c);
  EXPECT_EQ(BoneOf(brute, c), 0u);

  // An object cannot carry: the item is refused with a warning that gives the owner's type number.
  LogCapture log;
  _actor3* d = Item("iv_d", {4, 0, 1});
  box->AddItem(d);
  EXPECT_TRUE(log.Contains("!warning: AddToInventory of invalid actor type (4)."));
  EXPECT_EQ(box->inventory.Count(), 0u);
  // Held elsewhere: silently not taken. Itself, or the one carrying it: refused with a line.
  walker->AddItem(victim);
  // The victim is already held by the brute, so the walker gets no entry and nothing is logged.
  EXPECT_EQ(walker->FindInventoryEntry(victim), nullptr);
  // Refusing to carry itself and refusing to carry its own carrier must each add exactly one log
  // line.
  const size_t before = log.Lines().size();
  victim->AddItem(victim);
  victim->AddItem(brute);
  EXPECT_EQ(victim->inventory.Count(), 0u);
  EXPECT_EQ(log.Lines().size(), before + 2);
  EXPECT_TRUE(log.Contains("!warning: iv_victim cannot carry iv_brute."));
}

// Each torso action calls the item's script function from its slot (7 use, 8 pick, 9 throw) with
// the actor's id.
TEST_F(Inventory, PickUseAndThrowCallTheItemsFunctions) {
  // Each callback stores its second argument in a global, so the test can read back which id it
  // was given.
  WriteScript("iv_gadget", "picked, used, thrown = 0, 0, 0\nfunction init(id, actor) end\n"
                           "function on_pick(dt, id) picked = id end\nfunction on_use(dt, id) used = id end\n"
                           "function on_throw(dt, id) thrown = id end\n");
  _actor3* player = Person("iv_player", {0, 0, 1.2f});
  SetUserControlledActorObject(player);
  _actor3* gadget = Item("iv_gadget", {1.5f, 0, 1});
  // uints[5] = 1 is what makes an item pickable in these tests. iv_fixed lacks it and is never
  // taken, although it stands in front.
  gadget->uints[5] = 1;
  gadget->SetScriptName("iv_gadget");
  gadget->SetScriptFunctionName(7, "on_use");
  gadget->SetScriptFunctionName(8, "on_pick");
  gadget->SetScriptFunctionName(9, "on_throw");
  // Pickable but behind the player at x = -1.5, so the pick must not take it.
  _actor3* behind = Item("iv_behind", {-1.5f, 0, 1});
  behind->uints[5] = 1;
  Item("iv_fixed", {1.0f, 0.2f, 1});  // in front, not pickable
  Frames(1);

  // ScriptGlobal returns the value as text, so the expected id is formatted the same way.
  const std::string id = std::to_string(player->id);
  const struct {
    _actor_action action;
    const char* global;
    const char* inventory;
  } steps[] = {{ACTOR_ACTION_PICK, "picked", "iv_gadget "},
               {ACTOR_ACTION_USE, "used", "iv_gadget "},
               {ACTOR_ACTION_THROW, "thrown", ""}};
  for (const auto& s : steps) {
    engine_->SetTorsoActionOfUserControlledActor(s.action);
    Frames(1);
    // USE plays clip 10 on clips[0], while PICK and THROW play 11. The list changes in the
    // action's own frame.
    EXPECT_EQ(player->clips[0], s.action == ACTOR_ACTION_USE ? 10u : 11u) << s.global;
    EXPECT_EQ(Names(player->inventory), s.inventory) << s.global;
    // The script global is only checked after one more frame.
    Frames(1);
    EXPECT_EQ(ScriptGlobal(gadget, s.global), id) << s.global;
  }
  EXPECT_EQ(behind->spawn_state == SPAWN_HELD, false);
}

// Fires a weapon directly, without an owner's action, to check the fan of shots, the round count
// and the aiming failure.
TEST_F(Inventory, WeaponVolleysFanOutAndStopAtTheLastRound) {
  _actor3* owner = Person("iv_gunner", {0, 0, 1.2f});
  _actor3* gun = Item("iv_fan", {0, 0, 1});
  // Kind 3 fires a volley of five. uints[12] holds 10 rounds, so two volleys use them all and the
  // third fires none.
  gun->uints[11] = 3;
  gun->uints[12] = 10;
  // floats[64] is the damage each projectile carries. floats[68] and floats[69] are the lowest and
  // highest speed; equal values fix the speed at 10.
  gun->floats[64] = 3.0f;
  gun->floats[68] = gun->floats[69] = 10.0f;
  const _vec3 aim = {0, 10, 1};  // along +y: the item's x axis is across
  for (int volley = 0; volley < 3; ++volley) {
    FreeAllProjectiles();
    _actor3::FireWeapon(gun, owner, aim);
    ASSERT_EQ(CountProjectiles(), volley < 2 ? 5u : 0u);
    int i = 0;
    for (_projectile* p = projectile_list.First(); p; p = projectile_list.Next(p), ++i) {
      // Shot i gets sideways speed (i - 2) * speed * 0.1. For speed 10 that gives -2, -1, 0, 1 and
      // 2. The forward speed stays exactly 10.
      EXPECT_NEAR(p->velocity.x, (i - 2) * 10.0f * 0.1f, 1e-4f) << i;
      EXPECT_NEAR(p->velocity.y, 10.0f, 1e-4f);
      EXPECT_EQ(p->shooter_id, owner->id);
      EXPECT_EQ(p->item_id, gun->id);
      EXPECT_EQ(p->kind, 3u);
      EXPECT_EQ(p->damage, 3.0f);
    }
  }
  EXPECT_EQ(gun->uints[12], 0u);
  // With three rounds left, a volley of five fires only three and stops at zero.
  gun->uints[12] = 3;
  FreeAllProjectiles();
  _actor3::FireWeapon(gun, owner, aim);
  EXPECT_EQ(CountProjectiles(), 3u);
  EXPECT_EQ(gun->uints[12], 0u);

  // Two shots half a step either side; a weapon that cannot be aimed says so once.
  gun->uints[11] = 2;
  gun->uints[12] = 4;
  FreeAllProjectiles();
  _actor3::FireWeapon(gun, owner, aim);
  ASSERT_EQ(CountProjectiles(), 2u);
  // The spread axis depends on the frame number's parity: x on odd frames and z on even ones. The
  // first shot gets -0.5, half of the 0.1 * 10 step.
  const bool odd = frame_clock.frame & 1u;
  const _projectile* first = projectile_list.First();
  EXPECT_NEAR(odd ? first->velocity.x : first->velocity.z, -0.5f, 1e-4f);
  LogCapture log;
  // A NaN position makes the endpoints impossible to compute. Both calls fire nothing and take no
  // rounds (still 2), and the error is logged only once.
  gun->global.m[12] = NAN;
  FreeAllProjectiles();
  _actor3::FireWeapon(gun, owner, aim);
  _actor3::FireWeapon(gun, owner, aim);
  EXPECT_EQ(CountProjectiles(), 0u);
  EXPECT_EQ(gun->uints[12], 2u);
  EXPECT_EQ(log.Count("!!!error: GenerateWeaponEndPoints!"), 1u);
}

// An uncontrolled owner fires once per frame in which SHOOT is pending. With three rounds, four
// frames give three projectiles.
TEST_F(Inventory, WithoutAControllerTheWeaponFiresEveryFrameItIsPending) {
  _actor3* owner = Person("iv_trigger", {0, 0, 1.2f});
  _actor3* gun = Item("iv_pistol", {0, 0, 1});
  gun->uints[11] = 1;
  gun->uints[12] = 3;
  gun->floats[68] = gun->floats[69] = 5.0f;
  owner->AddItem(gun);
  for (int frame = 0; frame < 4; ++frame) {
    owner->pending_actions.torso = ACTOR_ACTION_SHOOT;
    owner->aim_point = {0, 20, 3};
    Frames(1);
    // Every frame with SHOOT pending plays clip 13 on clips[1], including the frame with no rounds
    // left.
    EXPECT_EQ(owner->clips[1], 13u);
  }
  EXPECT_EQ(gun->uints[12], 0u);
  EXPECT_EQ(CountProjectiles(), 3u);
}

TEST_F(Inventory, AShotFromTheHandHitsTheTargetAndSparesTheShooter) {
  _actor3* shooter = Person("iv_shooter", {0, 0, 1.2f});
  _actor3* target = Person("iv_shot", {4, 0, 1.2f});
  for (_actor3* a : {shooter, target}) {
    _shape2* body = actor_test::AddBox(a, "body", {0.3f, 0.3f, 0.9f}, {0, 0, 0}, false);
    // hit_factors[1] scales damage from kind-1 projectiles: 3 damage * 2 = 6, so health 100 drops
    // to 94.
    body->hit_factors[1] = 2.0f;
    a->UpdateInfluence();
    RebuildShapePhysics(body);
  }
  // The shot starts inside the shooter's own box, so sparing the shooter is what lets it reach the
  // target.
  Bone(shooter, "rhang_tag_bone", {0.1f, -0.1f, 0.3f});  // inside the shooter's own box
  _actor3* gun = Item("iv_rifle", {0, 3, 1});
  gun->uints[11] = 1;
  gun->uints[12] = 1;
  gun->floats[64] = 3.0f;
  gun->floats[68] = gun->floats[69] = 20.0f;
  shooter->AddItem(gun);
  shooter->dirty = 1;
  Frames(1);  // the rifle moves to the hand
  shooter->aim_point = target->Position();
  shooter->pending_actions.torso = ACTOR_ACTION_SHOOT;
  Frames(1);
  EXPECT_EQ(gun->uints[12], 0u);
  // At most 20 frames are run, stopping early once the shot has landed.
  for (int i = 0; i < 20 && CountProjectiles(); ++i) Frames(1);
  EXPECT_EQ(CountProjectiles(), 0u);
  EXPECT_FLOAT_EQ(target->floats[16], 94.0f);
  EXPECT_EQ(target->damager_id, shooter->id);
  EXPECT_FLOAT_EQ(shooter->floats[16], 100.0f);
}

// Every kind that carries, without the bone its kind would hang the item on: the item is taken
// farther from where the holder fires than a shot flies, so only a shot from the holder hits.
TEST_F(Inventory, AnItemHeldWithoutABoneGoesFiresAndDropsWithItsHolder) {
  const struct {
    const char* holder;
    _actor_kind kind;
    bool steered;
  } holders[] = {{"iv_bare_humanoid", ACTOR_HUMANOID, false},
                 {"iv_bare_walker", ACTOR_WALKER, false},
                 {"iv_bare_brute", ACTOR_BRUTE, false},
                 {"iv_bare_player", ACTOR_HUMANOID, true}};
  // Rows start at -30 and each holder adds 12, giving y = -18, -6, 6 and 18 so the lanes stay
  // apart.
  float row = -30.0f;
  for (const auto& h : holders) {
    SCOPED_TRACE(h.holder);
    row += 12.0f;
    _actor3* holder = NewActor(h.kind, h.holder);
    holder->global = Placement({-40, row, 1.2f});
    holder->ForceSyncPhysicsBody();
    holder->UpdateInfluence();
    holder->Activate();
    holder->last_visible_frame = frame_clock.frame;
    _actor3* target = Person((std::string(h.holder) + "_target").c_str(), {6, row, 1.2f});
    // Tall enough for the steered holder's camera ray, which runs above its head.
    _shape2* box = actor_test::AddBox(target, "body", {0.3f, 0.3f, 1.5f}, {0, 0, 0}, false);
    box->hit_factors[1] = 2.0f;
    target->UpdateInfluence();
    RebuildShapePhysics(box);
    _actor3* gun = Item((std::string(h.holder) + "_gun").c_str(), {-39.5f, row, 1});
    gun->uints[11] = 1;
    gun->uints[12] = 1;
    gun->floats[64] = 3.0f;
    gun->floats[68] = gun->floats[69] = 20.0f;
    holder->AddItem(gun);
    // Without its kind's bone the gun is still held, on bone 0.
    ASSERT_EQ(BoneOf(holder, gun), 0u);
    ASSERT_EQ(gun->spawn_state, SPAWN_HELD);

    // Moved and firing in one frame: the shot leaves from where the holder is now, and the gun
    // is there after the frame.
    Lua("SetActorPosition(" + std::to_string(holder->id) + ", 0, " + std::to_string(row) + ", 1.2)");
    if (h.steered) {
      SetUserControlledActorObject(holder);
      engine_->SetTorsoActionOfUserControlledActor(ACTOR_ACTION_SHOOT);
    } else {
      holder->aim_point = target->Position();
      holder->pending_actions.torso = ACTOR_ACTION_SHOOT;
    }
    Frames(1);
    // The user torso action is cleared so the next frame does not fire again.
    engine_->SetTorsoActionOfUserControlledActor(ACTOR_ACTION_NONE);
    EXPECT_EQ(gun->uints[12], 0u);
    // With no bone, the held gun takes the holder's exact position.
    EXPECT_EQ(gun->global.m[12], holder->global.m[12]);
    EXPECT_EQ(gun->global.m[13], holder->global.m[13]);
    EXPECT_EQ(gun->global.m[14], holder->global.m[14]);
    for (int i = 0; i < 20 && CountProjectiles(); ++i) Frames(1);
    EXPECT_EQ(CountProjectiles(), 0u);
    // Same arithmetic as the hand shot: 3 * hit_factors[1] of 2 = 6 from 100.
    EXPECT_FLOAT_EQ(target->floats[16], 94.0f);
    EXPECT_EQ(target->damager_id, holder->id);

    if (h.steered)
      engine_->SetTorsoActionOfUserControlledActor(ACTOR_ACTION_THROW);
    else
      holder->pending_actions.torso = ACTOR_ACTION_THROW;
    Frames(1);
    engine_->SetTorsoActionOfUserControlledActor(ACTOR_ACTION_NONE);
    // The steered actor is released so the next row starts without one.
    SetUserControlledActorObject(nullptr);
    EXPECT_EQ(holder->inventory.Count(), 0u);
    EXPECT_EQ(gun->spawn_state, SPAWN_ACTIVE);
    // The dropped gun lands one unit along +x from the holder.
    EXPECT_NEAR(gun->global.m[12], holder->global.m[12] + 1.0f, 0.05f);
    EXPECT_NEAR(gun->global.m[13], holder->global.m[13], 0.05f);
  }
}

TEST_F(Inventory, SpellsAreMadeByNameCastAndRotated) {
  _actor3* mage = Person("iv_mage", {0, 0, 1.2f});
  _node2* hand = Bone(mage, "lhang_tag_bone", {0.2f, 0.3f, 0.5f});
  const std::map<std::string, const _class*> ids = {{"m", mage}};
  // The capitalised name is echoed back but creates no spell, so spell names are matched
  // case-sensitively.
  EXPECT_EQ(Lua(WithIds("return AddSpellToActor({m}, 'Fireball')", ids)), "Fireball ");
  EXPECT_EQ(mage->spells.Count(), 0u);
  const struct {
    const char* name;
    const char* actor;
    uint32_t kind;
    float damage, low, high, gravity, number;
  } table[] = {{"fireball", "fireball_spell", 20, 0.4f, 10, 15, 0, 4},
               {"lightning", "lightning_spell", 21, 5, 1000, 1000, 0, 10},
               {"poison", "poison_spell", 22, 2, 3, 6, 0.2f, 6},
               {"teleport", "teleport_spell", 23, 0, 0, 0, 0, 80},
               {"fireball", "fireball_spell#1", 20, 0.4f, 10, 15, 0, 4}};
  for (const auto& row : table) {
    EXPECT_EQ(Lua(WithIds(std::string("return AddSpellToActor({m}, '") + row.name + "')", ids)),
              std::string(row.name) + " ");
    _actor3* spell = AsActor(FindClassByName(row.actor));
    ASSERT_NE(spell, nullptr) << row.actor;
    EXPECT_EQ(spell->kind, ACTOR_OBJECT);
    EXPECT_EQ(spell->spawn_state, SPAWN_HELD);
    EXPECT_EQ(spell->uints[11], row.kind);
    EXPECT_EQ(spell->floats[64], row.damage);
    EXPECT_EQ(spell->floats[68], row.low);
    EXPECT_EQ(spell->floats[69], row.high);
    EXPECT_EQ(spell->floats[24], row.gravity);
    EXPECT_EQ(spell->floats[78], row.number);
  }
  ASSERT_EQ(Names(mage->spells), "fireball_spell lightning_spell poison_spell teleport_spell fireball_spell#1 ");

  // A fireball leaves the left hand toward the aim point, as fast as the spell allows.
  const _vec3 from = {hand->global.m[12], hand->global.m[13], hand->global.m[14]};
  mage->aim_point = {from.x + 30.0f, from.y, from.z};
  _actor3::CastSpell(mage->spells.First()->item, mage, from, mage->aim_point);
  ASSERT_EQ(CountProjectiles(), 1u);
  const _projectile* p = projectile_list.First();
  // Aimed 30 units straight along +x, the speed lies within the spell's 10..15 range and all of it
  // is along x.
  EXPECT_GE(p->velocity.x, 10.0f);
  EXPECT_LE(p->velocity.x, 15.0f);
  EXPECT_NEAR(p->velocity.y, 0.0f, 1e-5f);
  EXPECT_EQ(p->kind, 20u);
  EXPECT_EQ(p->shooter_id, mage->id);
  // With floats[76] at 0.5 the cast is refused and no second projectile appears.
  mage->floats[76] = 0.5f;
  _actor3::CastSpell(mage->spells.First()->item, mage, from, mage->aim_point);
  EXPECT_EQ(CountProjectiles(), 1u) << "no energy, no spell";

  // The next spell: poison by the torso action, falling with its gravity.
  mage->floats[76] = 100.0f;
  // Each NEXT_SPELL is followed by a frame without a new action, because only a new action
  // rotates. Two rotations take fireball to lightning and then to poison.
  for (int i = 0; i < 2; ++i) {
    mage->pending_actions.torso = ACTOR_ACTION_NEXT_SPELL;
    Frames(1);
    Frames(1);
  }
  ASSERT_EQ(std::string(mage->spells.First()->item->name.text), "poison_spell");
  FreeAllProjectiles();
  mage->pending_actions.torso = ACTOR_ACTION_CAST;
  Frames(1);
  // Casting plays clip 18 on clips[1]. The projectile takes the spell's kind and gravity.
  EXPECT_EQ(mage->clips[1], 18u);
  ASSERT_EQ(CountProjectiles(), 1u);
  EXPECT_EQ(projectile_list.First()->gravity, 0.2f);
  EXPECT_EQ(projectile_list.First()->kind, 22u);

  // Teleport moves the caster one unit ahead and casts nothing.
  mage->pending_actions.torso = ACTOR_ACTION_NEXT_SPELL;
  // One more rotation makes teleport first.
  Frames(1);
  FreeAllProjectiles();
  const float x = mage->global.m[12];
  mage->pending_actions.torso = ACTOR_ACTION_CAST;
  Frames(1);
  EXPECT_NEAR(mage->global.m[12], x + 1.0f, 0.05f);
  EXPECT_EQ(CountProjectiles(), 0u);
}

// Damage is the amount times the hit factor that the solid shape holds for the damage kind.
TEST_F(Inventory, DamageGoesThroughTheHitFactorOfTheShape) {
  _actor3* target = Person("iv_target", {0, 0, 1.2f});
  _shape2* body = actor_test::AddBox(target, "body", {0.3f, 0.3f, 0.9f}, {0, 0, 0}, false);
  body->hit_factors[0] = 0.5f;
  body->hit_factors[3] = 2.0f;
  _actor3* enemy = Person("iv_enemy", {3, 0, 1.2f});
  const std::map<std::string, const _class*> ids = {{"t", target}, {"e", enemy}};
  // The scripted damage uses kind 0: 10 * 0.5 = 5, so health goes 100 to 95.
  Lua(WithIds("ActorBeingDamaged({t}, {e}, 10)", ids));
  EXPECT_EQ(target->floats[16], 95.0f);
  EXPECT_EQ(target->damager_id, enemy->id);
  EXPECT_EQ(Lua(WithIds("return ActorHasBeenDamaged({t}, 0, 0)", ids)), "1 ");
  // IsBeingDamaged is true in the frame after the damage and false one frame later.
  Frames(1);
  EXPECT_TRUE(target->IsBeingDamaged());
  Frames(1);
  EXPECT_FALSE(target->IsBeingDamaged());

  // What a projectile hands on: its damage, the shape hit and its kind.
  const struct {
    float amount;
    int32_t kind;
    float health;
  } hits[] = {{3, 3, 89}, {3, 1, 89}, {3, 128, 89}, {3, -1, 89}, {NAN, 3, 89}};
  for (const auto& h : hits) {
    actor_hooks.damage(target, h.amount, enemy, body, h.kind);
    EXPECT_EQ(target->floats[16], h.health) << h.kind;
    EXPECT_EQ(target->last_damage_frame, frame_clock.frame);
  }

  // Without a solid shape nothing is lost, but the damage is recorded.
  _actor3* ghost = Person("iv_ghost", {5, 0, 1.2f});
  _node2* only = ghost->shape_lists[SHAPE_LIST_SOLID].First();
  // default_shape is cleared before the ghost's only solid shape is deleted, leaving it with no
  // shape at all.
  ghost->default_shape = nullptr;
  delete only;
  ASSERT_EQ(ghost->shape_lists[SHAPE_LIST_SOLID].Count(), 0u);
  ghost->Damage(enemy, nullptr, 50.0f, 0);
  EXPECT_EQ(ghost->floats[16], 100.0f);
  EXPECT_EQ(ghost->last_damage_frame, frame_clock.frame);
  EXPECT_EQ(ghost->damager_id, enemy->id);
}

// A brute holding a caught actor damages it while grab clip 19 plays and throws it once the clip
// ends.
TEST_F(Inventory, ABruteCrushesItsCatchWhileTheGrabPlaysAndThrowsItAfter) {
  _actor3* brute = NewActor(ACTOR_BRUTE, "iv_brute");
  brute->global = Placement({0, 0, 1.2f});
  brute->ForceSyncPhysicsBody();
  brute->last_visible_frame = frame_clock.frame;
  brute->Activate();
  _actor3* prey = Person("iv_prey", {8, 0, 1.2f});
  brute->uints[10] = AI_CHASE;
  brute->target_id = prey->id;
  _actor3* caught = Person("iv_caught", {1, 0, 1.2f});
  actor_test::AddBox(caught, "body", {0.3f, 0.3f, 0.9f}, {0, 0, 0}, false)->hit_factors[0] = 1.0f;
  brute->AddItem(caught);
  ASSERT_EQ(caught->spawn_state, SPAWN_HELD);
  // The clip_ended hook is swapped for one that always says "not ended" for one frame, then
  // restored.
  const auto clip_ended = actor_hooks.clip_ended;
  actor_hooks.clip_ended = [](_actor3*, int32_t) { return false; };
  brute->clips[1] = 19;
  Frames(1);
  actor_hooks.clip_ended = clip_ended;
  // One frame of the grab costs 0.1 health through hit factor 1.
  EXPECT_NEAR(caught->floats[16], 99.9f, 1e-4f);
  EXPECT_EQ(caught->damager_id, brute->id);
  // The grab clip is set again; with the real hook the clip ends and the catch is released with
  // speed above 100.
  brute->clips[1] = 19;
  Frames(1);
  EXPECT_EQ(brute->inventory.Count(), 0u);
  EXPECT_EQ(caught->spawn_state, SPAWN_ACTIVE);
  EXPECT_GT(caught->body->getLinearVelocity().length(), 100.0f);
}

TEST_F(Inventory, ADeletedOwnerDropsItsItemsAndTakesItsSpells) {
  _actor3* owner = Person("iv_owner", {0, 0, 1.2f});
  _actor3* lamp = Item("iv_lamp", {2, 0, 1});
  _actor3* broken = Item("iv_broken", {2, 1, 1});
  owner->AddItem(lamp);
  owner->AddItem(broken);
  AddSpellToActor(owner, "poison");
  // A dead item drops out when the owner moves.
  broken->floats[16] = 0.0f;
  owner->dirty = 1;
  Frames(1);
  EXPECT_EQ(Names(owner->inventory), "iv_lamp ");
  Frames(1);
  EXPECT_TRUE(IsInvalid(FindClassByName("iv_broken")));

  // Energy counts the item's updates: it drops during the actor pass and is first updated in
  // the next frame.
  lamp->floats[76] = 0.0f;
  lamp->floats[77] = 60.0f;
  // uints[6] = 1 leads to the owner's deletion within the next frame, along with its spell. The
  // lamp is dropped one unit along +x.
  owner->uints[6] = 1;
  const float owner_x = owner->global.m[12];
  Frames(1);
  EXPECT_TRUE(IsInvalid(FindClassByName("iv_owner")));
  EXPECT_TRUE(IsInvalid(FindClassByName("poison_spell")));
  EXPECT_EQ(lamp->spawn_state, SPAWN_ACTIVE);
  EXPECT_NEAR(lamp->global.m[12], owner_x + 1.0f, 0.05f);
  // The lamp is dropped during the actor pass, so this frame does not update it and floats[76] is
  // still 0. The next frame adds 1.
  EXPECT_EQ(lamp->floats[76], 0.0f);
  Frames(1);
  EXPECT_NEAR(lamp->floats[76], 1.0f, 1e-4f);
}

TEST_F(Inventory, ADeletedItemLeavesTheListThatHeldItAndTheHandPassesOn) {
  _actor3* hero = Person("iv_keeper", {0, 0, 1.2f});
  _node2* hand = Bone(hero, "rhang_tag_bone", {0.3f, -0.2f, 0.4f});
  _actor3* sword = Item("iv_blade", {3, 0, 1});
  _actor3* shield = Item("iv_buckler", {3, 2, 1});
  _actor3* other = Person("iv_other", {0, 5, 1.2f});
  _actor3* cup = Item("iv_cup", {3, 5, 1});
  hero->AddItem(sword);
  hero->AddItem(shield);
  other->AddItem(cup);
  _actor3* spell = AddSpellToActor(hero, "poison");
  ASSERT_NE(spell, nullptr);
  ASSERT_EQ(Names(hero->inventory), "iv_blade iv_buckler ");
  // Each item, the spell included, is held by exactly one carrier entry.
  for (_actor3* item : {sword, shield, cup, spell}) EXPECT_EQ(item->carriers.Count(), 1u) << item->name.text;
  // As the next level's load deletes a level's item: at once, while it is held.
  for (_actor3* gone : {sword, spell}) {
    // Deleted at once while still held, not queued. The owner's list must drop the entry and pass
    // the hand to the shield.
    gone->DeleteChildren();
    delete gone;
  }
  EXPECT_EQ(Names(hero->inventory), "iv_buckler ");
  EXPECT_EQ(BoneOf(hero, shield), hand->id);
  EXPECT_EQ(hero->spells.Count(), 0u);
  EXPECT_EQ(Names(other->inventory), "iv_cup ");
  // An owner that goes first takes its entries along: the item holds none afterwards.
  other->DeleteChildren();
  delete other;
  EXPECT_EQ(cup->carriers.Count(), 0u);
}

// Each item taken out is found through what holds it, not by a walk over everything carried:
// emptying a long inventory from its end looks at one entry an item.
TEST_F(Inventory, TakingItemsOutLooksAtTheirOwnEntriesOnly) {
  constexpr uint32_t kItems = 300;
  _actor3* hero = Person("iv_hoarder", {0, 0, 1.2f});
  std::vector<_actor3*> items;
  for (uint32_t i = 0; i < kItems; ++i) {
    items.push_back(Item(("iv_coin" + std::to_string(i)).c_str(), {2, 0, 1}));
    hero->AddItem(items.back());
  }
  ASSERT_EQ(hero->inventory.Count(), kItems);
  const uint64_t before = inventory_entry_steps;
  // i-- > 0 runs i from 299 down to 0, emptying the list from its end.
  for (uint32_t i = kItems; i-- > 0;) {
    const std::map<std::string, const _class*> ids = {{"h", hero}, {"c", items[i]}};
    Lua(WithIds("RemoveActorFromActorInventory({h}, {c})", ids));
  }
  EXPECT_EQ(hero->inventory.Count(), 0u);
  // At most 2 * 300 = 600 steps, showing that each removal goes through the item's own entry
  // rather than a walk of the list.
  EXPECT_LE(inventory_entry_steps - before, 2u * kItems);
  // One that is not carried is not found, and costs nothing more.
  EXPECT_EQ(hero->FindInventoryEntry(items[0]), nullptr);
  EXPECT_LE(inventory_entry_steps - before, 2u * kItems);
}

TEST_F(Inventory, TheSteeredActorsListsAreShownAndItsHeldItemDrawn) {
  _actor3* hero = Person("iv_shown", {0, 0, 1.2f});
  Bone(hero, "rhang_tag_bone", {0.3f, 0, 0.4f});
  _actor3* gun = Item("iv_gun", {2, 0, 1});
  gun->uints[11] = 1;
  gun->uints[12] = 5;
  ASSERT_GT(ImportMeshFile("data://objs/gomba1/gomba1.obj", ""), 0);
  // The first sub-mesh of the imported file is found by the file name plus "#0".
  auto* descriptor = dynamic_cast<_mesh_descriptor*>(FindClassByName("data://objs/gomba1/gomba1.obj#0"));
  ASSERT_NE(descriptor, nullptr);
  _mesh* gun_mesh = AddMeshNode(gun, "body", descriptor, nullptr);
  _actor3* key = Item("iv_key", {2, 1, 1});
  key->uints[5] = 1;
  _mesh* key_mesh = AddMeshNode(key, "body", descriptor, nullptr);
  hero->AddItem(gun);
  hero->AddItem(key);
  SetUserControlledActorObject(hero);
  Frames(1);
  // Only the first entry, on the hand, is in the render list; the second held item is not drawn.
  bool gun_drawn = false, key_drawn = false;
  for (_mesh* m : main_render_list.meshes) {
    gun_drawn = gun_drawn || m == gun_mesh;
    key_drawn = key_drawn || m == key_mesh;
  }
  EXPECT_TRUE(gun_drawn);
  EXPECT_FALSE(key_drawn);

  const struct {
    _actor3* focus;
    const char* inventory;
  } cases[] = {{nullptr, "<blue>Inventory<white>\niv_gun - 1 - <orange>5<white>\niv_key"},
               {hero, "<blue>Inventory<white>\n>>iv_gun - 1 - <orange>5<white>\niv_key"}};
  for (const auto& c : cases) {
    SetActorInFocusObject(c.focus);
    ClearTextQueue();
    DrawInventoryLists();
    // The inventory list and the spell list each take one entry, and an empty spell list reads
    // "Empty".
    ASSERT_EQ(text_queue_count, 2u);
    EXPECT_EQ(std::string(text_queue[0].text.text), c.inventory);
    EXPECT_EQ(std::string(text_queue[1].text.text), "<blue>Spells<white>\nEmpty");
    EXPECT_TRUE(text_queue[0].background);
  }
  // The queue is cleared so these texts do not reach the next test.
  ClearTextQueue();
}

}  // namespace
