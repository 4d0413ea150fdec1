// The world step and the free spectator camera.
#pragma once

#include "core/maths.h"

// Axis 0 forward, axis 1 left, axis 2 up, translation = position; the angle (degrees) turns
// the view about the local Y axis (pitch).
struct _spectator_placement {
  _mat4 matrix;
  float angle;
};

extern _spectator_placement spectator_placement;

void SetSpectatorPlacement(const _mat4& matrix, float angle);
void GetSpectatorPlacement(_mat4& matrix, float& angle);
// Moves and turns the spectator from the pending user input.
void UpdateSpectatorControl();
// The camera orientation (axis 0 forward, 1 left, 2 up), the point looked at and the eye.
void UpdateSpectatorCamera(_mat4& orientation, _vec3& target, _vec3& eye);

class _class;
class _node2;
template <class T>
struct _array;

// Activates the actors and shapes gathered near the active actors.
void ApplyNearbyObjects(const _array<_class*>& actors, const _array<_node2*>& shapes);
// Every active actor's update; dead ones leave the list, are queued for deletion and their
// removal function is queued.
void UpdateActors();
// The visible actors' per-frame function, activation near the camera and soft-body wind.
void StepVisibleActors();
