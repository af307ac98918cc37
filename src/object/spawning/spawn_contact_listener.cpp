/*
 * Listens to one body's contacts from construction to destruction and records the root body
 * touched and the surface of the touched sub-part. The done flag joins the two callbacks: the
 * first accepted point sets it, later points return early, and the next process callback clears
 * it.
 */
#include "object/spawning/spawn_contact_listener.h"

#include "object/collision/collision_shapes.h"

CSpawnContactListener::CSpawnContactListener(const PhysicsKit::Collidable* body, void* slot)
    : m_pSlot(slot), m_body(body) {
  PhysicsKit::AddContactListener(body, this);
}

CSpawnContactListener::~CSpawnContactListener() { PhysicsKit::RemoveContactListener(m_body, this); }

void CSpawnContactListener::OnContactPoint(const PhysicsKit::ContactPointEvent& event) {
  if (m_pSlot == nullptr || m_done) return;
  // The touched sub-part is the mesh's triangle: on whichever side has one.
  int side = 0;
  // Side 0 wins when both sides have a key.
  if (event.shapeKeys[0] == PhysicsKit::kNoShapeKey) side = 1;
  const PhysicsKit::Collidable* touched = event.collidables[side];
  const uint32_t key = event.shapeKeys[side];
  const PhysicsKit::Collidable* root = touched;
  while (root != nullptr && root->root != nullptr && root->root != root) root = root->root;
  // Only a body counts; a phantom's touch leaves the listener armed.
  if (root == nullptr || PhysicsKit::IsPhantom(root)) return;
  m_lastBody = root;
  // Cleared first, so a body without a surface map does not keep the previous body's surface.
  m_lastSurface = nullptr;
  if (ShapeInfo::FindChannel(root, PhysicsKit::kPropertySurfaceMap).value != 0) {
    m_lastSurface = root->SurfaceFor(key);
  }
  m_done = true;
}

void CSpawnContactListener::OnContactProcess(const PhysicsKit::ContactProcessEvent&) {
  m_done = false;
}
