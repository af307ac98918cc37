#pragma once

// What the nodes that hurt, end the level or block the AI's paths ask of the layers above
// this folder and of subsystems not built yet. The server installs its own at start-up;
// tests install fakes. The defaults are those of a game with no core: frame 0, no level end,
// no danger, no sound, explosions as the weapon layer applies them.

#include <cstdint>

#include "engine/math/vector.h"

class CExplosion;
class CGameObject;
class CPlayer;
class CSAEntry;

class LevelNodeServices {
 public:
  virtual ~LevelNodeServices();

  // The game's frame counter, advanced once per frame.
  virtual uint32_t FrameCount();
  // A uniform draw in [lo, hi].
  virtual float RandomRange(float lo, float hi);

  // A networked session: the server of consoles.
  virtual bool IsNetworked();
  // The level-result byte of the game settings, written before the level is ended.
  virtual void SetLevelResult(bool result);
  // Ends the level (the main loop ends it on its next pass).
  virtual void SetLevelEnded(bool ended);

  // Applies an explosion to the world; the default lets it explode itself.
  virtual void Explode(CExplosion& explosion);
  // Plays a sound alias (CRC-32 of its name) at a place; the handle, 0 or less when silent.
  virtual int32_t PlaySoundAlias(uint32_t aliasHash, const RQ::Vector3& position);
  virtual void StopSound(int32_t handle);

  // An explosive danger for the AI: position, radius, kind hash, seconds, its source.
  // TODO(pending): Tactical squad behaviour, ...: nothing posts a danger to the AI yet.
  virtual void PostDanger(const RQ::Vector3& position, float radius, uint32_t kind,
                          float seconds, CGameObject* source);

  // Marks every navigation region overlapping the box (world bounds) as blocked to the AI.
  // TODO(pending): Navigation regions, ...: there are no regions yet.
  virtual void CloseNavRegions(const RQ::Vector3& min, const RQ::Vector3& max);

  // Offers a context action to the local player, and withdraws it by its id.
  // TODO(pending): Context-action list, ...: the player's list takes no offers yet.
  virtual void OfferAction(CPlayer& player, const CSAEntry& entry);
  virtual void WithdrawAction(CPlayer& player, uintptr_t id);
};

LevelNodeServices& CurrentLevelNodeServices();
// Null restores the defaults. The services must outlive their use.
void SetLevelNodeServices(LevelNodeServices* services);
