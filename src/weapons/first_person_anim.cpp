/*
 * Keeps joint masks and printed alert names in function-local statics, so they last until cleared.
 * The two mask lookups build a skeleton's entry on first request and return the stored one
 * afterwards, while the Find functions only look. Entries are keyed by skeleton address, so they
 * must be cleared when the skeletons go: a new skeleton at a reused address would otherwise
 * receive the old one's masks.
 */
#include "weapons/first_person_anim.h"

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/print.h"

namespace kc = Kesta::Character;

namespace {

// The spine layer's joints: these three by name, then four known by their hashes (thoracic,
// neck, head, and the death camera's joint).
const char* const kFirstPersonSpineNames[] = {"character_root", "JO_pelvis", "JO_lumbar1"};
constexpr uint32_t kFirstPersonSpineHashes[] = {0xde46b4d6u, 0x380f1ca5u, 0xbfed3c6au,
                                                0x9535d2cau};
// Part A of the two-part weapons, known only by the hashes of their joint names.
constexpr uint32_t kFirstPersonPartAHashes[] = {
    0xcca55949u, 0x55ac08f3u, 0x22ab3865u, 0xbccfadc6u, 0xcbc89d50u, 0x52c1cceau, 0x25c6fc7cu,
    0xb579e1edu, 0xc27ed17bu, 0xfb17834cu, 0x8c10b3dau, 0x1519e260u, 0x621ed2f6u, 0xfc7a4755u,
    0x8b7d77c3u, 0x12742679u, 0x657316efu, 0xf5cc0b7eu, 0x82cb3be8u};

std::map<const kc::Skeleton*, std::unique_ptr<kc::JointMask>>& FirstPersonSpineMasks() {
  static std::map<const kc::Skeleton*, std::unique_ptr<kc::JointMask>> masks;
  return masks;
}

std::map<const kc::Skeleton*, std::unique_ptr<WeaponPartMasks>>& FirstPersonPartMasks() {
  static std::map<const kc::Skeleton*, std::unique_ptr<WeaponPartMasks>> masks;
  return masks;
}

std::set<std::string>& FirstPersonAlerted() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

kc::JointMask* ArmsSpineMaskFor(const kc::SkeletonInstance& instance) {
  const kc::Skeleton* skeleton = instance.GetSkeleton();
  if (skeleton == nullptr) return nullptr;
  // Indexing creates an empty slot for a new skeleton, and the reference lets the block below fill
  // it in place.
  std::unique_ptr<kc::JointMask>& mask = FirstPersonSpineMasks()[skeleton];
  if (!mask) {
    mask = std::make_unique<kc::JointMask>();
    mask->Init(instance, kArmsSpineMaskPriority, kArmsSpineMaskKeepWeight);
    for (const char* name : kFirstPersonSpineNames) mask->Joints().AddJointByName(name);
    for (uint32_t hash : kFirstPersonSpineHashes) mask->Joints().AddJointByHash(hash);
  }
  // The map keeps ownership. The pointer stays good while other skeletons are added, until the
  // masks are cleared.
  return mask.get();
}

WeaponPartMasks* WeaponPartMasksFor(const kc::SkeletonInstance& instance) {
  const kc::Skeleton* skeleton = instance.GetSkeleton();
  if (skeleton == nullptr) return nullptr;
  std::unique_ptr<WeaponPartMasks>& masks = FirstPersonPartMasks()[skeleton];
  if (!masks) {
    masks = std::make_unique<WeaponPartMasks>();
    masks->a.Init(instance, kWeaponPartMaskAPriority, kWeaponPartMaskKeepWeight);
    for (uint32_t hash : kFirstPersonPartAHashes) masks->a.Joints().AddJointByHash(hash);
    masks->b.Init(instance, kWeaponPartMaskBPriority, kWeaponPartMaskKeepWeight);
    // B is derived from A's finished joint set, so this has to follow the loop that fills A.
    masks->b.Joints().SetComplement(masks->a.Joints());
  }
  return masks.get();
}

// Uses find rather than indexing, which would leave an empty entry behind and raise the count.
kc::JointMask* FindArmsSpineMask(const kc::Skeleton* skeleton) {
  const auto& masks = FirstPersonSpineMasks();
  const auto found = masks.find(skeleton);
  return found != masks.end() ? found->second.get() : nullptr;
}

WeaponPartMasks* FindWeaponPartMasks(const kc::Skeleton* skeleton) {
  const auto& masks = FirstPersonPartMasks();
  const auto found = masks.find(skeleton);
  return found != masks.end() ? found->second.get() : nullptr;
}

// Counts skeletons with an entry, not single masks: a pair of part masks counts once.
uint32_t ArmsSpineMaskCount() { return static_cast<uint32_t>(FirstPersonSpineMasks().size()); }
uint32_t WeaponPartMaskCount() { return static_cast<uint32_t>(FirstPersonPartMasks().size()); }
void ClearArmsSpineMasks() { FirstPersonSpineMasks().clear(); }
void ClearWeaponPartMasks() { FirstPersonPartMasks().clear(); }

bool FirstPersonAnim_AlertMissingState(const char* name) {
  const std::string text = name != nullptr ? name : "";
  // The insertion is itself the test: it fails when the name is already in the set. The set holds
  // its own copy, so the caller's string need not last.
  if (!FirstPersonAlerted().insert(text).second) return false;
  // The name is data: it goes in as an argument, never as the format.
  PRINT_alert("Missing state: %s !\r\n", text.c_str());
  return true;
}

// After this, a state that is still missing is reported once more.
void FirstPersonAnim_ForgetAlerts() { FirstPersonAlerted().clear(); }
