#pragma once

// Animated lights: short-lived lights (muzzle flashes, explosions, flickering lamps) that
// weapons and smart objects spawn at a world matrix by naming a light definition. The manager
// keeps up to 128 definitions and up to 128 live lights; each light steps through the colour
// keys of its definition (once, looping, back and forth or at random), blends between them and
// fades with its distance from the scene's first camera. The level data's "AnimLightDef" and
// "DynamicLightTuning" nodes are accepted and ignored, so in this server the definition table
// stays empty and every spawn answers null. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "object/base/object_root.h"
#include "object/scene/game_object.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

// The values of a light definition, by index.
namespace AnimLightValue {
constexpr int kKind = 0;
constexpr int kLightType = 2;
constexpr int kInnerRadius = 3;
constexpr int kOuterRadius = 4;
constexpr int kMode = 5;
constexpr int kMinPeriod = 6;
constexpr int kMaxPeriod = 7;
constexpr int kJitter = 8;
constexpr int kKeyCount = 9;
constexpr int kFirstTable = 10;
constexpr int kSecondTable = 30;
constexpr int kCount = 50;
}  // namespace AnimLightValue

// Animation kinds (value 0) and interpolation modes (value 5).
constexpr int32_t kAnimLightStatic = 0;
constexpr int32_t kAnimLightOnce = 1;
constexpr int32_t kAnimLightLoop = 2;
constexpr int32_t kAnimLightBackAndForth = 3;
constexpr int32_t kAnimLightRandom = 4;
constexpr int32_t kAnimLightLinear = 0;
constexpr int32_t kAnimLightStep = 1;
constexpr int32_t kAnimLightJittered = 2;
constexpr int32_t kAnimLightMaxKeys = 5;

constexpr int32_t MAX_NUM_ANIM_LIGHTS = 128;
constexpr int32_t kAnimLightDefinitions = 128;

// A definition as the manager keeps it: its id and its 50 values, the key count kept to 1..5.
struct AnimLightDefinition {
  uint32_t id = 0;
  float values[AnimLightValue::kCount] = {};
};

inline constexpr char kAnimLightTag[] = "CAnimLight";

class CAnimLight final : public CGameObject, public PoolAllocated<kPoolRender, kAnimLightTag> {
 public:
  // The light of the definition's values, at live index `index`; its animation starts.
  CAnimLight(const float* values, int32_t index);
  ~CAnimLight() override;

  // Sets the released flag; a light already released is not destroyed again.
  void Destroy(int32_t delayFrames) override;
  // Deletes the light, which leaves the manager's live list (kept dense).
  void OnReleased() override;
  // dt in ticks: the next key, the blend, the distance fade.
  void Update(float dt) override;
  CAnimLight* AsAnimLight() override { return this; }

  // Answers 0.
  virtual int32_t QueryZero() const { return 0; }
  // World matrix := identity.
  virtual void ResetTransform();
  // The animation from its start again (the owner re-triggers a light it keeps).
  void ResetAnimation();

  // The light follows the object: a move (codes 1, 2) places it there, the object's
  // destruction (4) or deletion (8) destroys it. Null follows nothing.
  void Follow(CGameObject* object);
  CGameObject* Followed() const;

  bool Released() const { return m_released != 0; }
  const float* Colour1() const { return m_colour1; }
  const float* Colour2() const { return m_colour2; }
  float LightType() const { return m_lightType; }
  float Timer() const { return m_timer; }
  float Period() const { return m_period; }
  int32_t KeyA() const { return m_keyA; }
  int32_t KeyB() const { return m_keyB; }
  int32_t Index() const { return m_index; }
  void SetIndex(int32_t index) { m_index = index; }
  bool Forward() const { return m_forward != 0; }
  // What a renderer would read beside the colours: two reserved words and a word set to 1.
  uint32_t Reserved(int i) const { return m_reserved[i & 1]; }
  uint32_t Word() const { return m_word; }

 private:
  // The watch on the followed object.
  class FollowLink final : public CObserverLink {
   public:
    explicit FollowLink(CAnimLight& light) : m_light(light) {}
    void OnNotify(CObservable* subject, int32_t code) override;

   private:
    CAnimLight& m_light;
  };

  int32_t Kind() const;
  int32_t KeyCount() const;
  float NewPeriod() const;
  // Component c of key k of a table; a key outside 0..n-1 reads key 0.
  float Key(int table, int32_t key, int c) const;
  void CopyKey(int32_t key, bool wholeColour);
  void Blend(float t);
  void Interpolate();
  void FadeWithDistance();

  uint32_t m_reserved[2] = {0, 0};
  uint8_t m_released = 0;
  float m_colour1[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_colour2[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_lightType = 0.0f;
  uint32_t m_word = 1;
  const float* m_values;
  float m_timer = 0.0f;
  float m_period = -1.0f;
  int32_t m_keyA = -1;
  int32_t m_keyB = -1;
  int32_t m_index;
  uint8_t m_forward = 1;
  FollowLink m_follow{*this};
};

class CAnimLightManager {
 public:
  static CAnimLightManager& Get();

  // Live count 0. A pool-size setting above 128 is reported on standard output and otherwise
  // ignored: the capacity is 128.
  void Init(uint32_t poolSize);
  // Into the first empty definition slot; nothing when all are taken or the RENDER pool is
  // out of room. A key count outside 1..5 is kept to it.
  void AddDefinition(const float* values, uint32_t id);
  // A new light of the first definition with the id, attached under the scene root at the
  // matrix; null for an unknown id or with 128 lights live.
  CAnimLight* SpawnLight(uint32_t definitionId, const RQ::Matrix4& world);
  // Out of the scene, destroyed after a tick; its release takes it off the live list.
  void DestroyLight(CAnimLight* light);
  // Every live light out of the scene and deleted (unless its release is already under way);
  // no light live.
  void ReleaseAll();
  // Every definition freed.
  void FreeDefinitions();

  int32_t LiveCount() const { return m_liveCount; }
  CAnimLight* LiveAt(int32_t index) const;
  const AnimLightDefinition* DefinitionAt(int32_t slot) const;
  int32_t DefinitionCount() const;

  // A light's release: it leaves its slot, the last live light moving into it. A light that
  // no longer holds its slot (ReleaseAll emptied the list) leaves the list alone.
  void OnLightReleased(CAnimLight* light);

 private:
  int32_t m_liveCount = 0;
  CAnimLight* m_lights[MAX_NUM_ANIM_LIGHTS] = {};
  AnimLightDefinition* m_definitions[kAnimLightDefinitions] = {};
};

// The module functions of the start-up and shutdown lists.
void AnimLights_SetStarted();
bool AnimLights_Started();
// Does nothing: the server makes no dynamic light.
void DynamicLights_Init();
// Clears the dynamic-light module's flag and deletes its object when there is one.
void DynamicLights_Shutdown();
bool DynamicLights_Started();

// Whether the light definition node types ("AnimLightDef", "DynamicLightTuning") are
// registered; asking keeps them linked.
bool AnimLights_NodeTypesRegistered();
