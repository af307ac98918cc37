#pragma once

#include <cstdint>

class CPlayer;

// TODO(pending): the game-object base of the world object model. Declared with what the
// multiplayer rules use; the object module gives it its links, matrices and the rest of its
// virtual operations.
class CGameObject {
 public:
  CGameObject() = default;
  CGameObject(const CGameObject&) = delete;
  CGameObject& operator=(const CGameObject&) = delete;
  virtual ~CGameObject() = default;

  // The per-frame update, given the frame delta in ticks.
  virtual void Update(float deltaTicks);
  // Type query: the player this object is, none for every other object.
  virtual CPlayer* AsPlayer();
  // Team code of the entity; 0 when it has none.
  virtual int32_t GetTeamCode() const;

  // Removes the object from the scene by deferral.
  void Destroy();
};

// Queues the object into the scene under the parent (the scene root when null), so that its
// per-frame update runs from the next frame on.
void QueueAttach(CGameObject* object, CGameObject* parent);
