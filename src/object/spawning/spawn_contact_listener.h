#pragma once

// The contact listener a spawned physics object puts on its body: it finds the surface of the
// first triangle that the body touches in each processing of a pair, and then waits for the
// kit's next processing. Bullet never delays contact callbacks, so there is no delay to clear.

#include "physics_kit/contact_listeners.h"
#include "physics_kit/physics_kit.h"

class CSpawnContactListener final : public PhysicsKit::ContactListener {
 public:
  // Listens on the body (none for null) for the spawned-object slot.
  CSpawnContactListener(const PhysicsKit::Collidable* body, void* slot);
  ~CSpawnContactListener() override;
  CSpawnContactListener(const CSpawnContactListener&) = delete;
  CSpawnContactListener& operator=(const CSpawnContactListener&) = delete;

  void OnContactPoint(const PhysicsKit::ContactPointEvent& event) override;
  void OnContactProcess(const PhysicsKit::ContactProcessEvent& event) override;

  bool Done() const { return m_done; }
  // The surface record of the last handled point's triangle; null when its body has no surface
  // map (nothing acts on it yet).
  const PhysicsKit::SurfaceRecord* LastSurface() const { return m_lastSurface; }
  // The body whose point was handled last.
  const PhysicsKit::Collidable* LastBody() const { return m_lastBody; }

 private:
  bool m_done = false;
  void* m_pSlot;
  const PhysicsKit::Collidable* m_body;
  const PhysicsKit::SurfaceRecord* m_lastSurface = nullptr;
  const PhysicsKit::Collidable* m_lastBody = nullptr;
};
