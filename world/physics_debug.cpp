// Debug drawing of the physics world with the caller's program: vertex attribute 0 is the
// position, 4 the colour.
#include <GL/glew.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <initializer_list>
#include <vector>

#include "core/glsl_programs.h"
#include "core/log.h"
#include "world/physics.h"
#include "world/physics_internal.h"

namespace {

// The drawer gathers what the library draws and sends it to GL in one call per run of lines or
// of triangles (the order of the runs is the library's), or when a run grows large: a call for
// every segment costs more than the frame's whole scene once thousands of bodies are awake.
class btGLDebugDrawer : public btIDebugDraw {
public:
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& from_color,
                const btVector3& to_color) override {
    AddSegment(from, to, from_color, to_color);
  }

  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override {
    AddSegment(from, to, color, color);
  }

  // A black outline over a green triangle; the library's colour and alpha are not used.
  void drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3&, btScalar) override {
    if (Unseen({&a, &b, &c})) return;
    if (!lines_.empty()) DrawLines();
    const btVector3* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      const btVector3& p = *corners[i];
      const btVector3& q = *corners[(i + 1) % 3];
      triangles_.insert(triangles_.end(), {p.x(), p.y(), p.z()});
      outlines_.insert(outlines_.end(), {p.x(), p.y(), p.z(), q.x(), q.y(), q.z()});
    }
    if (triangles_.size() >= kMaxBatchFloats) DrawTriangles();
  }

  void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
  void reportErrorWarning(const char* text) override { engine_log("%s", text ? text : ""); }
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int mode) override { debug_mode_ = mode; }
  int getDebugMode() const override { return debug_mode_; }
  void flushLines() override {
    DrawLines();
    DrawTriangles();
  }
  // Parts wholly outside the view are not sent (null: everything is).
  void SetView(const _mat4* view_projection) {
    culling_ = view_projection != nullptr;
    if (culling_) view_ = *view_projection;
  }

private:
  // Position and colour of a line's end.
  struct _line_vertex {
    float position[3];
    float color[4];
  };
  static constexpr size_t kMaxBatchVertices = 1u << 17;
  static constexpr size_t kMaxBatchFloats = kMaxBatchVertices * 3;

  // Whether every corner lies beyond one plane of the view's clip volume.
  bool Unseen(std::initializer_list<const btVector3*> corners) const {
    if (!culling_) return false;
    unsigned all = 63;
    for (const btVector3* p : corners) {
      const float* m = view_.m;
      const float x = m[0] * p->x() + m[4] * p->y() + m[8] * p->z() + m[12];
      const float y = m[1] * p->x() + m[5] * p->y() + m[9] * p->z() + m[13];
      const float z = m[2] * p->x() + m[6] * p->y() + m[10] * p->z() + m[14];
      const float w = m[3] * p->x() + m[7] * p->y() + m[11] * p->z() + m[15];
      const unsigned outside = (x < -w ? 1u : 0u) | (x > w ? 2u : 0u) | (y < -w ? 4u : 0u) | (y > w ? 8u : 0u) |
                               (z < -w ? 16u : 0u) | (z > w ? 32u : 0u);
      all &= outside;
      if (!all) return false;
    }
    return true;
  }

  void AddSegment(const btVector3& from, const btVector3& to, const btVector3& from_color, const btVector3& to_color) {
    if (Unseen({&from, &to})) return;
    if (!triangles_.empty()) DrawTriangles();
    lines_.push_back({{from.x(), from.y(), from.z()}, {from_color.x(), from_color.y(), from_color.z(), 1.0f}});
    lines_.push_back({{to.x(), to.y(), to.z()}, {to_color.x(), to_color.y(), to_color.z(), 1.0f}});
    if (lines_.size() >= kMaxBatchVertices) DrawLines();
  }

  void DrawLines() {
    if (lines_.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glEnableVertexAttribArray(ATTRIBUTE_COLOR);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_line_vertex), lines_[0].position);
    glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_FLOAT, GL_FALSE, sizeof(_line_vertex), lines_[0].color);
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines_.size()));
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glDisableVertexAttribArray(ATTRIBUTE_COLOR);
    ++physics_work.debug_draw_calls;
    physics_work.debug_lines += lines_.size() / 2;
    lines_.clear();
  }

  void DrawTriangles() {
    if (triangles_.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, outlines_.data());
    glVertexAttrib4f(ATTRIBUTE_COLOR, 0.0f, 0.0f, 0.0f, 1.0f);
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(outlines_.size() / 3));
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, triangles_.data());
    glVertexAttrib4f(ATTRIBUTE_COLOR, 0.0f, 0.7f, 0.0f, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(triangles_.size() / 3));
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    physics_work.debug_draw_calls += 2;
    triangles_.clear();
    outlines_.clear();
  }

  int debug_mode_ = -1;
  bool culling_ = false;
  _mat4 view_;
  std::vector<_line_vertex> lines_;
  std::vector<float> triangles_;
  std::vector<float> outlines_;
};

}  // namespace

btIDebugDraw* CreateDebugDrawer() { return new btGLDebugDrawer; }

void DrawPhysicsDebug() { DrawPhysicsDebug(nullptr); }

void DrawPhysicsDebug(const _mat4* view_projection) {
  if (!physics_world) return;
  auto* drawer = static_cast<btGLDebugDrawer*>(PhysicsDebugDrawer());
  drawer->SetView(view_projection);
  SettleWorld();
  physics_work.debug_draw_calls = 0;
  physics_work.debug_lines = 0;
  physics_world->debugDrawWorld();
  btSoftBodyArray& soft = physics_world->getSoftBodyArray();
  for (int i = 0; i < soft.size(); ++i) {
    btSoftBodyHelpers::DrawFrame(soft[i], drawer);
    btSoftBodyHelpers::Draw(soft[i], drawer, physics_world->getDrawFlags());
  }
  drawer->flushLines();
  drawer->SetView(nullptr);
}
