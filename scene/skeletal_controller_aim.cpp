// Aim chains: bending spine, arm, head and gun bones toward a point after the animation.
#include <cmath>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "scene/node.h"
#include "scene/skeletal_controller.h"

namespace {

// Rotate on stack 6 is fed angles in degrees, converted through this factor.
constexpr float kRadiansToDegrees = 57.29577951308232f;
// Squared distance at which the effector counts as on the aim point.
constexpr float kReachedDistance2 = 0.01f;
// Cosines at or above this (an angle below about 0.26 degrees) leave the joint unturned.
constexpr float kAlignedCos = 0.99999f;

enum _pointing : int32_t {
  POINT_FIRST_AXIS,        // the effector's first global axis
  POINT_MINUS_SECOND_AXIS,  // minus its second global axis
  POINT_FROM_JOINT,        // from the joint to the effector
};

// Joints run from the chain's base to its tip; each weight scales the turn of its joint. In mode 0
// the cervical joint turns half the angle, while the lower lumbar turns 1%.
struct _aim_chain {
  const char* joints[4];
  uint32_t joint_count;
  const char* effector;
  _pointing pointing;
  float weights[4];
};

const _aim_chain kHumanoidChains[4] = {
    {{"lower_lumbar", "upper_lumbar", "thoracic", "cervical"}, 4, "reye", POINT_FIRST_AXIS, {0.01f, 0.05f, 0.1f, 0.5f}},
    {{"lower_lumbar", "upper_lumbar", "thoracic"}, 3, "rhang_tag_bone", POINT_MINUS_SECOND_AXIS, {0.1f, 0.3f, 0.5f}},
    {{"lhumerus", "lradius"}, 2, "lhang_tag_bone", POINT_FROM_JOINT, {0.5f, 0.5f}},
    {{"rhumerus", "rradius"}, 2, "rhang_tag_bone", POINT_FROM_JOINT, {0.5f, 0.5f}},
};

_vec3 Translation(const _mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }
_vec3 Column(const _mat4& m, int c) { return {m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]}; }

// The node of the root named root#part, or null.
_node2* Bone(_root_node2* root, const char* part) {
  // Excludes nodes of another root and the root itself.
  _node2* node = AsNode(FindChildClass(root->name.text, part));
  return node && node->root == root && node != root ? node : nullptr;
}

// Reports once per root and chain label, so a missing bone logs a single line.
bool Report(_root_node2* root, const char* chain, const char* bone) {
  _string cause;
  cause.Format("aim %s", chain);
  if (ReportOnce(root, cause.text))
    engine_log("!warning: aim %s of %s: bone %s not found, no aiming.\n", chain, root->name.text, bone);
  return false;
}

// UpdateTransforms reads the placement from stack 7, so the root's global matrix is loaded there
// first.
void UpdateRoot(_root_node2* root) {
  LoadMatrix(7, root->global);
  root->UpdateTransforms();
}

// Recomputes the transforms of a bone whose local matrix changed.
void Refresh(_root_node2* root, _node2* node) {
  LoadMatrix(7, root->global);
  node->MarkDirty();
  node->UpdateTransforms();
}

float SafeAcosDegrees(float c) { return std::acos(Clamp(c, -1.0f, 1.0f)) * kRadiansToDegrees; }

}  // namespace

// Bending runs at most 2n + 3 steps, cycling the joints from base to tip. In mode 2, n = 2 gives 7
// steps on joints 0, 1, 0, 1, 0, 1, 0. Bending stops once the effector is within 0.1 of the aim
// point.
void AimHumanoidBones(_root_node2* root, const _vec3& aim, int32_t mode) {
  if (!root) return;
  if (mode < 0 || mode > 3) {
    if (ReportOnce(root, "aim mode")) engine_log("!warning: aim mode %d of %s does not exist.\n", mode, root->name.text);
    return;
  }
  const _aim_chain& chain = kHumanoidChains[mode];
  _string label;
  label.Format("chain %d", mode);
  _node2* joints[4] = {};
  for (uint32_t i = 0; i < chain.joint_count; ++i)
    if (!(joints[i] = Bone(root, chain.joints[i]))) {
      Report(root, label.text, chain.joints[i]);
      return;
    }
  _node2* effector = Bone(root, chain.effector);
  if (!effector) {
    Report(root, label.text, chain.effector);
    return;
  }

  UpdateRoot(root);
  const uint32_t n = chain.joint_count;
  for (uint32_t step = 0; step < 2 * n + 3; ++step) {
    const uint32_t i = step % n;
    _node2* joint = joints[i];
    const _vec3 end = Translation(effector->global);
    _vec3 gap;
    SubVec3(gap, end, aim);
    // The distance test uses the effector's position even in the two modes that point by an axis.
    if (Dot(gap, gap) <= kReachedDistance2) break;

    const _vec3 joint_position = Translation(joint->global);
    _vec3 current;
    switch (chain.pointing) {
      case POINT_FIRST_AXIS:
        current = Column(effector->global, 0);
        break;
      case POINT_MINUS_SECOND_AXIS:
        ScaleVec3(current, Column(effector->global, 1), -1.0f);
        break;
      default:
        SubVec3(current, end, joint_position);
        break;
    }
    NormalizeVec3(current);
    _vec3 wanted;
    SubVec3(wanted, aim, joint_position);
    NormalizeVec3(wanted);
    const float c = Clamp(Dot(current, wanted), -1.0f, 1.0f);
    if (c >= kAlignedCos) continue;
    _vec3 axis;
    CrossVec3(axis, current, wanted);
    NormalizeVec3(axis);
    // Opposite or zero directions give no axis to turn about.
    if (axis.x == 0.0f && axis.y == 0.0f && axis.z == 0.0f) continue;
    // Into the joint's own frame.
    LoadMatrix(6, joint->global);
    _mat4 transposed;
    GetTransposedMatrix(6, transposed);
    RotateVectorInPlace(transposed, axis);
    LoadMatrix(6, joint->local);
    Rotate(6, SafeAcosDegrees(c) * chain.weights[i], axis.x, axis.y, axis.z);
    joint->local = *matrix_stacks[6].current;
    // Recomputes the joint's transforms so the next step reads the effector's new global position.
    Refresh(root, joint);
  }
}

// Each bone turns by 90 degrees minus its angle to the away-from-aim direction, so an axis already
// at right angles does not move. The head rotation is applied before its local matrix, the gun's
// after; a missing bone does not stop the other from turning.
void AimWalkerBones(_root_node2* root, const _vec3& aim) {
  if (!root) return;
  UpdateRoot(root);
  if (_node2* head = Bone(root, "cervical")) {
    _vec3 away;
    SubVec3(away, Translation(head->global), aim);
    NormalizeVec3(away);
    const float angle = 90.0f - SafeAcosDegrees(Dot(Column(head->global, 1), away));
    LoadIdentity(6);
    Rotate(6, angle, -1.0f, 0.0f, 0.0f);
    MultMatrix(6, head->local);
    head->local = *matrix_stacks[6].current;
    Refresh(root, head);
  } else {
    Report(root, "walker head", "cervical");
  }
  if (_node2* gun = Bone(root, "l_gun")) {
    _vec3 away;
    SubVec3(away, Translation(gun->global), aim);
    NormalizeVec3(away);
    const float angle = 90.0f - SafeAcosDegrees(Dot(Column(gun->global, 2), away));
    LoadMatrix(6, gun->local);
    Rotate(6, angle, 1.0f, 0.0f, 0.0f);
    gun->local = *matrix_stacks[6].current;
    Refresh(root, gun);
  } else {
    Report(root, "walker gun", "l_gun");
  }
}
