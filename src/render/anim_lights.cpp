/*
 * Runs lights whose two colours are animated from keys held in shared definitions. The manager
 * stores definitions by id and spawns lights from them; a light keeps a pointer to its
 * definition's values, so ReleaseAll must come before FreeDefinitions. A light's Update steps its
 * pair of keys, mixes them by the definition's mode and then dims the result by camera distance. A
 * destroyed light leaves the manager later, when its deferred release comes through.
 */
#include "render/anim_lights.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/random.h"
#include "object/data/object_registries.h"
#include "object/scene/scene_root.h"

namespace {

// Ticks to seconds.
constexpr float kAnimLightSecondsPerTick = 0.016683351f;

inline constexpr char kAnimLightDefinitionTag[] = "AnimLightDefinition";

bool gAnimLightsStarted = false;
bool gDynamicLightsStarted = false;

// A definition value read as a whole number; a value that is no number or out of range answers
// `fallback` (a kind or a mode outside the known ones does nothing).
int32_t AnimLightWhole(float value, int32_t fallback) {
  // 2147483520 is the largest float below 2^31, and converting a larger one to int32_t is
  // undefined. The fraction is cut off, so 2.9 gives 2.
  if (!std::isfinite(value) || value < -2147483520.0f || value > 2147483520.0f) return fallback;
  return static_cast<int32_t>(value);
}

// The key count kept to 1..5.
int32_t AnimLightClampedKeys(float value) {
  if (!(value >= 1.0f)) return 1;
  if (value > static_cast<float>(kAnimLightMaxKeys)) return kAnimLightMaxKeys;
  return static_cast<int32_t>(value);
}

void AnimLightNoNode(WorldEntry*) {}

NodeType gAnimLightDefNodeType;
NodeType gDynamicLightTuningNodeType;
const bool gAnimLightNodeTypesRegistered = [] {
  NodeType_Register(&gAnimLightDefNodeType, "AnimLightDef", AnimLightNoNode);
  NodeType_Register(&gDynamicLightTuningNodeType, "DynamicLightTuning", AnimLightNoNode);
  return true;
}();

}  // namespace

// ---- the light ----

CAnimLight::CAnimLight(const float* values, int32_t index)
    : m_lightType(values[AnimLightValue::kLightType]), m_values(values), m_index(index) {
  ResetAnimation();
}

CAnimLight::~CAnimLight() = default;

void CAnimLight::Destroy(int32_t delayFrames) {
  // A finished animation, a vanished followed object and the manager can each ask for this, so
  // repeated requests are dropped.
  if (m_released != 0) return;
  m_released = 1;
  CGameObject::Destroy(delayFrames);
}

void CAnimLight::OnReleased() {
  // The manager must let go of the slot first, or it would keep a pointer to a deleted light.
  CAnimLightManager::Get().OnLightReleased(this);
  delete this;
}

void CAnimLight::ResetTransform() {
  RQ::Matrix4 identity;
  identity.Identity();
  SetWorldMatrix(identity);
}

int32_t CAnimLight::Kind() const { return AnimLightWhole(m_values[AnimLightValue::kKind], -1); }

int32_t CAnimLight::KeyCount() const {
  return AnimLightClampedKeys(m_values[AnimLightValue::kKeyCount]);
}

float CAnimLight::NewPeriod() const {
  return RandomRangeFloat(m_values[AnimLightValue::kMinPeriod],
                          m_values[AnimLightValue::kMaxPeriod]);
}

float CAnimLight::Key(int table, int32_t key, int c) const {
  // Stepping may leave a key outside the table; it then reads as key 0. With one key, m_keyB
  // starts at 1 and both ends of the blend are key 0. A key has four floats, so component 1 of key
  // 2 lies at table + 9.
  if (key < 0 || key >= KeyCount()) key = 0;
  return m_values[table + 4 * key + c];
}

void CAnimLight::ResetAnimation() {
  m_timer = 0.0f;
  m_keyA = -1;
  m_keyB = -1;
  m_period = -1.0f;
  m_forward = 1;
  const int32_t kind = Kind();
  if (kind == kAnimLightOnce || kind == kAnimLightLoop || kind == kAnimLightBackAndForth) {
    m_period = NewPeriod();
    m_keyA = 0;
    m_keyB = 1;
  } else if (kind == kAnimLightRandom) {
    const int32_t n = KeyCount();
    m_period = NewPeriod();
    m_keyA = RandomRange(0, n - 1);
    m_keyB = RandomRange(0, n - 1);
    // Makes the two keys differ: of 4 keys, 3 and 3 become 3 and 2. With a single key m_keyB
    // becomes -1, which Key reads as key 0.
    if (m_keyB == m_keyA) {
      ++m_keyB;
      if (m_keyB >= n) m_keyB = m_keyA - 1;
    }
  }
}

void CAnimLight::CopyKey(int32_t key, bool wholeColour) {
  const int components = wholeColour ? 4 : 3;
  for (int c = 0; c < components; ++c) {
    m_colour1[c] = Key(AnimLightValue::kFirstTable, key, c);
    m_colour2[c] = Key(AnimLightValue::kSecondTable, key, c);
  }
}

void CAnimLight::Blend(float t) {
  for (int c = 0; c < 3; ++c) {
    m_colour1[c] = Key(AnimLightValue::kFirstTable, m_keyA, c) * (1.0f - t) +
                   Key(AnimLightValue::kFirstTable, m_keyB, c) * t;
    m_colour2[c] = Key(AnimLightValue::kSecondTable, m_keyA, c) * (1.0f - t) +
                   Key(AnimLightValue::kSecondTable, m_keyB, c) * t;
  }
}

void CAnimLight::Interpolate() {
  switch (AnimLightWhole(m_values[AnimLightValue::kMode], -1)) {
    case kAnimLightLinear:
      // Update takes at most one step, so the timer can still be past a short new period. Copying
      // the end key also avoids dividing by a period of 0.
      if (m_timer >= m_period) {
        CopyKey(m_keyB, true);
      } else {
        Blend(m_timer / m_period);
      }
      break;
    case kAnimLightStep:
      CopyKey(m_timer < m_period ? m_keyA : m_keyB, true);
      break;
    case kAnimLightJittered: {
      // A period of no length has no middle to jitter about: its blend is the end key's.
      if (!(m_period > 0.0f)) {
        Blend(1.0f);
        break;
      }
      // The jitter is a percentage of the period, centred on the timer: 20 with a period of 2
      // gives w = 0.2, so at 1.0 the draw runs from 0.8 to 1.2 and the blend from 0.4 to 0.6.
      const float w = m_values[AnimLightValue::kJitter] * 0.01f * m_period * 0.5f;
      const float lo = std::fmax(0.0f, m_timer - w);
      const float hi = std::fmin(m_timer + w, m_period);
      Blend(RandomRangeFloat(lo, hi) / m_period);
      break;
    }
    default:
      break;
  }
}

// Scales the colours in place, so it counts on Update having written them anew; a second call on
// the same colours would dim them twice. Without a camera they stay as they are.
void CAnimLight::FadeWithDistance() {
  CGameObject* camera = GetCameraByIndex(0);
  if (camera == nullptr) return;
  RQ::Vector3 lightPosition;
  RQ::Vector3 cameraPosition;
  GetPosition(lightPosition);
  camera->GetPosition(cameraPosition);
  const float dx = lightPosition.x - cameraPosition.x;
  const float dy = lightPosition.y - cameraPosition.y;
  const float dz = lightPosition.z - cameraPosition.z;
  const float d2 = dx * dx + dy * dy + dz * dz;
  const float r1 = m_values[AnimLightValue::kInnerRadius];
  const float r2 = m_values[AnimLightValue::kOuterRadius];
  const float r1Squared = r1 * r1;
  const float r2Squared = r2 * r2;
  float scale = 1.0f;
  if (d2 >= r2Squared) {
    scale = 0.0f;
  } else if (r1Squared < d2) {
    // Falls off with the squared distance: radii 10 and 20 at distance 15 give (400 - 225) / (400
    // - 100), about 0.58. The two tests before keep the divisor above 0.
    scale = (r2Squared - d2) / (r2Squared - r1Squared);
  } else {
    return;
  }
  for (int c = 0; c < 3; ++c) {
    m_colour1[c] *= scale;
    m_colour2[c] *= scale;
  }
}

void CAnimLight::Update(float dt) {
  const int32_t kind = Kind();
  const int32_t n = KeyCount();
  const bool animated = kind >= kAnimLightOnce && kind <= kAnimLightRandom;
  if (kind == kAnimLightStatic) CopyKey(0, true);
  if (animated && m_timer >= m_period) {
    // Each step compares with the ends of the table (>= n, < 0), so that no kind walks past
    // it even with one key.
    if (kind == kAnimLightOnce && m_keyB >= n - 1) {
      Destroy(0);
      return;
    }
    // The overshoot carries into the new period, so uneven frames do not stretch the animation:
    // 0.52 against 0.5 leaves 0.02.
    m_timer -= m_period;
    m_period = NewPeriod();
    switch (kind) {
      case kAnimLightOnce:
        ++m_keyA;
        ++m_keyB;
        break;
      case kAnimLightLoop:
        if (++m_keyA >= n) m_keyA = 0;
        if (++m_keyB >= n) m_keyB = 0;
        break;
      case kAnimLightBackAndForth:
        // With 3 keys the pairs run 0-1, 1-2, 2-1, 1-0 and then 0-1 again.
        if (m_forward != 0) {
          ++m_keyA;
          if (++m_keyB >= n) {
            m_forward = 0;
            m_keyB = n - 2;
          }
        } else {
          --m_keyA;
          if (--m_keyB < 0) {
            m_forward = 1;
            m_keyB = 1;
          }
        }
        break;
      default:  // random
        m_keyA = m_keyB;
        m_keyB = RandomRange(0, n - 1);
        if (m_keyB == m_keyA) {
          ++m_keyB;
          if (m_keyB >= n) m_keyB = m_keyA - 1;
        }
        break;
    }
  }
  if (animated) {
    Interpolate();
    m_timer += dt * kAnimLightSecondsPerTick;
  }
  FadeWithDistance();
}

void CAnimLight::Follow(CGameObject* object) { m_follow.SetSubject(object); }

CGameObject* CAnimLight::Followed() const {
  return static_cast<CGameObject*>(m_follow.Subject());
}

void CAnimLight::FollowLink::OnNotify(CObservable* subject, int32_t code) {
  if ((code & 3) != 0) {
    if (auto* object = dynamic_cast<CGameObject*>(subject)) {
      m_light.SetWorldMatrix(object->WorldMatrix());
    }
  }
  if ((code & (kNotifyDestroyed | kNotifyDeleted)) != 0) m_light.Destroy(0);
}

// ---- the manager ----

CAnimLightManager& CAnimLightManager::Get() {
  static CAnimLightManager manager;
  return manager;
}

void CAnimLightManager::Init(uint32_t poolSize) {
  m_liveCount = 0;
  // The size is checked for the message alone; SpawnLight's limit is MAX_NUM_ANIM_LIGHTS whatever
  // is passed. The slots are not emptied here, so earlier lights must be released first.
  if (poolSize > static_cast<uint32_t>(MAX_NUM_ANIM_LIGHTS)) {
    std::printf(
        "CAnimLightManager::Init: AnimLightPoolSize is greater than maximum allowed anim "
        "lights.  Clamping to MAX_NUM_ANIM_LIGHTS.\n");
    std::fflush(stdout);
  }
}

// Takes the first empty slot. With a full table or a failed allocation the definition is dropped
// silently. If an id is added twice, SpawnLight finds the one in the lower slot.
void CAnimLightManager::AddDefinition(const float* values, uint32_t id) {
  for (auto& slot : m_definitions) {
    if (slot != nullptr) continue;
    slot = CreateInPool<AnimLightDefinition>(kPoolRender, kAnimLightDefinitionTag);
    if (slot == nullptr) return;
    slot->id = id;
    std::memcpy(slot->values, values, sizeof(slot->values));
    slot->values[AnimLightValue::kKeyCount] =
        static_cast<float>(AnimLightClampedKeys(values[AnimLightValue::kKeyCount]));
    return;
  }
}

CAnimLight* CAnimLightManager::SpawnLight(uint32_t definitionId, const RQ::Matrix4& world) {
  const AnimLightDefinition* definition = nullptr;
  for (const AnimLightDefinition* slot : m_definitions) {
    if (slot != nullptr && slot->id == definitionId) {
      definition = slot;
      break;
    }
  }
  if (definition == nullptr || m_liveCount >= MAX_NUM_ANIM_LIGHTS) return nullptr;
  auto* light = new CAnimLight(definition->values, m_liveCount);
  if (light == nullptr) return nullptr;
  m_lights[m_liveCount++] = light;
  QueueAttach(light, nullptr);
  light->SetWorldMatrix(world);
  return light;
}

void CAnimLightManager::DestroyLight(CAnimLight* light) {
  if (light == nullptr) return;
  QueueDetach(light);
  // The slot stays taken and counted until the deferred release reaches OnLightReleased.
  light->Destroy(1);
}

void CAnimLightManager::ReleaseAll() {
  for (int32_t i = 0; i < m_liveCount; ++i) {
    CAnimLight* light = m_lights[i];
    if (light == nullptr) continue;
    QueueDetach(light);
    // A light already released is deleted by its own OnReleased; deleting it here too would free
    // it twice.
    if (!light->Released()) delete light;
  }
  // A light whose release is under way stays on the deferred list; with every slot empty its
  // release finds none of its own.
  for (auto& slot : m_lights) slot = nullptr;
  m_liveCount = 0;
}

void CAnimLightManager::FreeDefinitions() {
  for (auto& slot : m_definitions) DestroyInPool(kPoolRender, slot);
}

CAnimLight* CAnimLightManager::LiveAt(int32_t index) const {
  return index >= 0 && index < m_liveCount ? m_lights[index] : nullptr;
}

const AnimLightDefinition* CAnimLightManager::DefinitionAt(int32_t slot) const {
  return slot >= 0 && slot < kAnimLightDefinitions ? m_definitions[slot] : nullptr;
}

int32_t CAnimLightManager::DefinitionCount() const {
  int32_t count = 0;
  for (const AnimLightDefinition* slot : m_definitions) count += slot != nullptr ? 1 : 0;
  return count;
}

// Keeps the live lights packed at the front: when light 1 of 5 goes, light 4 moves to slot 1 with
// its index updated, and slot 4 is emptied. An index taken from LiveAt may therefore mean another
// light after a release.
void CAnimLightManager::OnLightReleased(CAnimLight* light) {
  const int32_t index = light->Index();
  if (index < 0 || index >= m_liveCount || m_lights[index] != light) return;
  const int32_t last = m_liveCount - 1;
  if (index != last) {
    m_lights[index] = m_lights[last];
    m_lights[index]->SetIndex(index);
  }
  m_lights[last] = nullptr;
  --m_liveCount;
}

// ---- the module functions ----

void AnimLights_SetStarted() { gAnimLightsStarted = true; }
bool AnimLights_Started() { return gAnimLightsStarted; }
void DynamicLights_Init() {}
void DynamicLights_Shutdown() { gDynamicLightsStarted = false; }
bool DynamicLights_Started() { return gDynamicLightsStarted; }
bool AnimLights_NodeTypesRegistered() { return gAnimLightNodeTypesRegistered; }
