#pragma once

// The level's sky: one or two sky models of the common game data, placed at a fixed offset and
// turned or scrolled by two rates. The level's "Skybox" stage makes it (from the RENDER pool)
// and hands it to the scene as its current camera, so that the world update advances it every
// frame. One skybox at a time: a new one replaces the old. Main thread only.

#include <cstddef>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "object/props/shape_instance.h"
#include "object/scene/game_object.h"

// The common data's sky words, by name.
struct SkyboxSettings {
  const void* skyModel = nullptr;        // word 9; null: no sky
  const void* secondSkyModel = nullptr;  // word 10; null: one layer
  RQ::Vector3 position;                  // words 11 to 13
  float firstRate = 0.0f;                // word 14
  float secondRate = 0.0f;               // word 15
  // The models' sizes in bytes, which their shape records are checked against.
  uint32_t skyModelSize = 0;
  uint32_t secondSkyModelSize = 0;
};

// The view's background switch lives on the render side, which installs it; until then the
// switch is only remembered here.
using SkyboxBackgroundHook = void (*)(void* view, uint8_t value);
void Skybox_InstallBackgroundHook(SkyboxBackgroundHook hook);
// The last value handed to the switch (1 before any skybox).
uint8_t Skybox_LastBackgroundSwitch();

class CSkybox : public CGameObject {
 public:
  CSkybox(void* owner, const SkyboxSettings& settings);
  ~CSkybox() override;

  // Advances both instances, and both phases by their rates (never wrapped).
  void Update(float dt) override;
  virtual bool IsEnabled() const { return m_enabled != 0; }
  void SetEnabled(bool enabled);
  const char* GetName() const override { return "CSkybox"; }

  bool HasSecondLayer() const { return m_secondLayer != 0; }
  float FirstPhase() const { return m_firstPhase; }
  float SecondPhase() const { return m_secondPhase; }
  float FirstRate() const { return m_firstRate; }
  float SecondRate() const { return m_secondRate; }
  // Each bound to its sky model with its first and third flags cleared.
  const CShapeInstance& FirstInstance() const { return m_first; }
  const CShapeInstance& SecondInstance() const { return m_second; }
  const RQ::Matrix4& Placement() const { return m_placement; }

  // From the RENDER pool, 16-byte aligned; null when the pool refuses.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* address);

 private:
  void* m_pOwner;
  uint8_t m_enabled = 1;
  uint8_t m_secondLayer = 0;
  float m_firstPhase = 0.0f;
  float m_firstRate = 0.0f;
  float m_secondPhase = 0.0f;
  float m_secondRate = 0.0f;
  CShapeInstance m_first;
  CShapeInstance m_second;
  RQ::Matrix4 m_placement;
};

// Makes the level's skybox for the view with the settings and queues it as the scene's current
// camera; an old one is released first. Null when the RENDER pool refuses it.
CSkybox* Skybox_AttachWith(void* view, const SkyboxSettings& settings);
CSkybox* Skybox_Current();
// The start-up's world-object flag.
void WorldObjects_SetStarted();
bool WorldObjects_Started();
// Deletes the sky box of the level (leaving the scene's camera slot) and clears the
// world-object module's started flag.
void Skybox_Release();
// The level's teardown: the skybox goes before the level's resources, the flag stays.
void Skybox_LevelEnd();
