// The actors' side of skeletal animation: the controller's busy flag gates new actions, the
// chosen leg and torso clips play every update, and the bones aim at the actor's aim point.
#pragma once

// Fills the controller entries of actor_hooks.
void InstallActorAnimationHooks();
