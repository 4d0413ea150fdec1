// Debug drawing of the physics world with the caller's program: vertex attribute 0 is the
// position, 4 the colour.
#include <GL/glew.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include "core/glsl_programs.h"
#include "core/log.h"
#include "world/physics.h"
#include "world/physics_internal.h"

namespace {

class btGLDebugDrawer : public btIDebugDraw {
public:
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& from_color,
                const btVector3& to_color) override {
    const float colors[8] = {from_color.x(), from_color.y(), from_color.z(), 1.0f,
                             to_color.x(),   to_color.y(),   to_color.z(),   1.0f};
    DrawSegment(from, to, colors);
  }

  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override {
    const float colors[8] = {color.x(), color.y(), color.z(), 1.0f, color.x(), color.y(), color.z(), 1.0f};
    DrawSegment(from, to, colors);
  }

  // A black outline over a green triangle; the library's colour and alpha are not used.
  void drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3&, btScalar) override {
    const float corners[9] = {a.x(), a.y(), a.z(), b.x(), b.y(), b.z(), c.x(), c.y(), c.z()};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, corners);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 0.0f, 0.0f, 0.0f, 1.0f);
    glDrawArrays(GL_LINE_LOOP, 0, 3);
    glVertexAttrib4f(ATTRIBUTE_COLOR, 0.0f, 0.7f, 0.0f, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  }

  void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
  void reportErrorWarning(const char* text) override { engine_log("%s", text ? text : ""); }
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int mode) override { debug_mode_ = mode; }
  int getDebugMode() const override { return debug_mode_; }

private:
  static void DrawSegment(const btVector3& from, const btVector3& to, const float colors[8]) {
    const float points[6] = {from.x(), from.y(), from.z(), to.x(), to.y(), to.z()};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);
    glEnableVertexAttribArray(ATTRIBUTE_COLOR);
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, 0, points);
    glVertexAttribPointer(ATTRIBUTE_COLOR, 4, GL_FLOAT, GL_FALSE, 0, colors);
    glDrawArrays(GL_LINES, 0, 2);
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glDisableVertexAttribArray(ATTRIBUTE_COLOR);
  }

  int debug_mode_ = -1;
};

}  // namespace

btIDebugDraw* CreateDebugDrawer() { return new btGLDebugDrawer; }

void DrawPhysicsDebug() {
  if (!physics_world) return;
  physics_world->debugDrawWorld();
  btIDebugDraw* drawer = PhysicsDebugDrawer();
  btSoftBodyArray& soft = physics_world->getSoftBodyArray();
  for (int i = 0; i < soft.size(); ++i) {
    btSoftBodyHelpers::DrawFrame(soft[i], drawer);
    btSoftBodyHelpers::Draw(soft[i], drawer, physics_world->getDrawFlags());
  }
}
