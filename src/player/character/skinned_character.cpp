/*
 * Keeps the objects a skinned character carries at its skeleton joints in a set of attachment
 * records, together with its fade-out, its proxy and one owned prop. SetupSkeleton has to run
 * before anything is attached, since it empties the records. AttachAtJoint then fills a record
 * with an object, a joint and an optional marker correction, and the hide methods only flip a bit
 * in it. PostPhysicsUpdate turns those records into local matrices and visibility, so it sees the
 * pose and the flags as they stand at that point of the frame. Update advances the fader, whose
 * state PostPhysicsUpdate reads to drop the weapon and held objects once.
 */
#include <cstring>

#include "engine/name_hash.h"
#include "object/collision/collision_shapes.h"
#include "object/props/static_object.h"
#include "player/character/character.h"
#include "player/character/character_hooks.h"

namespace {

// The bounds shape of an object as a box; null for another kind of shape or none.
const CollisionOBB* SkinnedObjectBox(CGameObject* object) {
  return dynamic_cast<const CollisionOBB*>(object->GetCollisionShape());
}

// An object that is not a static object keeps the visibility it has.
void SkinnedSetObjectVisible(CGameObject* object, bool visible) {
  // A static object's flag covers its render node too.
  if (CStaticObject* prop = object->AsStaticObject()) prop->SetVisible(visible);
}

}  // namespace

CSkinnedCharacter::CSkinnedCharacter() = default;

CSkinnedCharacter::~CSkinnedCharacter() {
  // The proxy goes first, while the rest of the character is still whole.
  ReleaseProxy();
  if (m_pOwnedProp != nullptr) {
    // The member is emptied before the delete, so nothing reached from the prop's destructor can
    // find a half-destroyed prop through it.
    CGameObject* prop = m_pOwnedProp;
    m_pOwnedProp = nullptr;
    delete prop;
  }
  // The object at this one joint belongs to the character and dies with it. Objects in the other
  // records are only let go by the loop below, so whoever owns them must delete them.
  if (CharacterAttachment* owned = FindAttachment(kCharacterOwnedAttachmentJoint)) {
    CGameObject* object = owned->object.get();
    owned->Clear();
    delete object;
  }
  for (CharacterAttachment& record : m_attachments) record.Clear();
}

void CSkinnedCharacter::Update(float dt) {
  CCharacter::Update(dt);
  TakeStanceFromProxy();
  // The fader counts in seconds while dt arrives in ticks, hence the scale.
  m_fader.Update(dt * kCharacterTickSeconds);
}

void CSkinnedCharacter::TakeStanceFromProxy() {
  // TODO(pending): the stance follows the proxy's state once the proxy reports one; the
  // character proxy keeps no state word yet, so the code skeleton set-up left stays.
}

void CSkinnedCharacter::PostPhysicsUpdate(float) {
  // The fader can stay past its delay for many frames; m_dropDone limits the drop to one, until
  // SetupSkeleton clears it again.
  if (m_dropDone == 0 && m_fader.IsPastDelay() && m_fader.mode == kFaderFadingOut) {
    DropWeapon();
    DropHeldObjects();
    m_dropDone = 1;
  }
  m_ownRenderNodeVisible = false;
  Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
  for (CharacterAttachment& record : m_attachments) {
    CGameObject* object = record.object.get();
    if (object == nullptr) continue;
    if ((record.flags & CharacterAttachment::kHiddenBit) != 0) {
      SkinnedSetObjectVisible(object, false);
      continue;
    }
    // A record without a joint index, or a joint without a matrix, leaves the object at its last
    // local matrix, but the object is still made visible below.
    const float* joint =
        record.joint >= 0 ? skeleton->MatrixOf(static_cast<uint32_t>(record.joint)) : nullptr;
    if (joint != nullptr) {
      RQ::Matrix4 jointMatrix;
      std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
      // markerOffset already holds the inverse of the marker, so multiplying it by the joint
      // matrix brings the marker, not the object's origin, onto the joint.
      if ((record.flags & CharacterAttachment::kMarkerValidBit) != 0) {
        RQ::Matrix4 local;
        RQ::Matrix4::Product(record.markerOffset, jointMatrix, local);
        object->SetLocalMatrix(local);
      } else {
        object->SetLocalMatrix(jointMatrix);
      }
    }
    SkinnedSetObjectVisible(object, true);
  }
}

void CSkinnedCharacter::SetCollisionLayer(uint8_t layer) {
  CCharacter::SetCollisionLayer(layer);
  if (m_proxy.Live()) m_proxy.SetCollisionFilterWord(layer);
}

// The offset is in the character's own space and turns with it; the object also takes the
// character's orientation. With an unrotated character at (10, 0, 5), an offset of (0, 1, 0) puts
// the object at (10, 1, 5).
void CSkinnedCharacter::PlaceObjectAtOffset(CGameObject* object, const RQ::Vector3& offset) {
  if (object == nullptr) return;
  const RQ::Matrix4& world = GetWorldMatrix();
  RQ::Vector3 position;
  RQ::Matrix4::TransformPoint(offset, world, position);
  RQ::Matrix4 placed = world;
  placed.m[12] = position.x;
  placed.m[13] = position.y;
  placed.m[14] = position.z;
  object->SetWorldMatrix(placed);
}

// The index goes to objects whose hidden bit is clear at the time of the call; it is not stored
// here for objects attached or shown later.
void CSkinnedCharacter::AddLight(int32_t lightIndex) {
  for (CharacterAttachment& record : m_attachments) {
    CGameObject* object = record.object.get();
    if (object != nullptr && (record.flags & CharacterAttachment::kHiddenBit) == 0) {
      object->AddLight(lightIndex);
    }
  }
}

void CSkinnedCharacter::RemoveLight(int32_t lightIndex) {
  for (CharacterAttachment& record : m_attachments) {
    CGameObject* object = record.object.get();
    if (object != nullptr && (record.flags & CharacterAttachment::kHiddenBit) == 0) {
      object->RemoveLight(lightIndex);
    }
  }
}

void CSkinnedCharacter::SetupSkeleton() {
  m_dropDone = 0;
  CCharacter::SetupSkeleton();
  // Records hold joint indices of a particular skeleton, so they cannot outlive a new set-up.
  // Clearing them deletes no object.
  for (CharacterAttachment& record : m_attachments) record.Clear();
  // The base set-up made the default shapes; an allocation it could not get is retried once.
  if (m_pBoundsShape == nullptr) SetBoundsShape(CreateDefaultBoundsShape());
  if (m_pSecondShape == nullptr) SetSecondShape(CollisionOBB::CreateBox());
  AddSpineSolver();
  AddHeadSolver();
}

// Does nothing when the bounds shape is missing or is not a box.
void CSkinnedCharacter::SetBoundsFromCorners(const RQ::Vector3& min, const RQ::Vector3& max) {
  if (auto* box = dynamic_cast<CollisionOBB*>(m_pBoundsShape)) box->SetFromCorners(min, max);
}

// Returns false, with no record taken, for a null argument, an object without a collision shape, a
// joint name that hashes to 0, a joint already in use, a full set of records or a joint the
// skeleton lacks. A marker that is missing or cannot be inverted is no failure: the object is
// attached without a correction.
bool CSkinnedCharacter::AttachAtJoint(CGameObject* object, const char* jointName,
                                      uint32_t markerHash) {
  if (object == nullptr || jointName == nullptr) return false;
  const CollisionOBB* box = SkinnedObjectBox(object);
  if (object->GetCollisionShape() == nullptr) return false;
  // A box with no extent along its first axis is refused; a shape of another kind passes without a
  // size check.
  if (box != nullptr && box->HalfExtent(0) == 0.0f) return false;
  const uint32_t hash = Crc32String(jointName);
  if (hash == 0 || FindAttachment(hash) != nullptr) return false;
  CharacterAttachment* record = FindFreeAttachment();
  if (record == nullptr) return false;

  record->object = object;
  record->jointHash = hash;
  // DetachAtJoint leaves the flags as they were, so a reused record may still carry the marker and
  // hidden bits of its former object. Both are reset here and below.
  record->flags &= static_cast<uint8_t>(~CharacterAttachment::kMarkerValidBit);
  record->joint = GetSkeleton()->FindJointByName(jointName);
  if (record->joint < 0) {
    record->Clear();
    return false;
  }
  object->QueueAttachToPoint(this, 0, hash);
  record->flags &= static_cast<uint8_t>(~CharacterAttachment::kHiddenBit);

  if (markerHash != 0) {
    const bool found = object->GetAttachPoint(markerHash, record->markerOffset);
    if (found) {
      record->flags |= CharacterAttachment::kMarkerValidBit;
      RQ::Matrix4 inverse;
      if (!RQ::Matrix4::Inverse(inverse, record->markerOffset)) {
        // A singular marker cannot be undone: the object hangs at the joint itself.
        record->flags &= static_cast<uint8_t>(~CharacterAttachment::kMarkerValidBit);
        return true;
      }
      // With a marker 2 units along x from the object's origin, the inverse moves by -2. A joint
      // at x = 10 then puts the origin at 8 and the marker at 8 + 2 = 10, on the joint.
      record->markerOffset = inverse;
      const float* joint = GetSkeleton()->MatrixOf(static_cast<uint32_t>(record->joint));
      if (joint != nullptr) {
        RQ::Matrix4 jointMatrix;
        std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
        RQ::Matrix4 local;
        RQ::Matrix4::Product(record->markerOffset, jointMatrix, local);
        // Places the object at once, without waiting for the next PostPhysicsUpdate.
        object->SetLocalMatrix(local);
      }
    }
  }
  return true;
}

// Hands the object back without deleting it. A record whose object is already gone is emptied too,
// and the result is then null.
CGameObject* CSkinnedCharacter::DetachAtJoint(const char* jointName) {
  if (jointName == nullptr) return nullptr;
  const uint32_t hash = Crc32String(jointName);
  CharacterAttachment* record = hash != 0 ? FindAttachment(hash) : nullptr;
  if (record == nullptr) return nullptr;
  CGameObject* object = record->object.get();
  if (object != nullptr) QueueDetach(object);
  record->object = nullptr;
  record->jointHash = 0;
  return object;
}

// Starts the fader that Update advances; the drop follows in PostPhysicsUpdate once its delay has
// passed.
void CSkinnedCharacter::FadeOut(float duration) { m_fader.StartFadeOut(duration, 0.5f); }

int32_t CSkinnedCharacter::RunStateChoiceScript(const char* buffer, uint32_t size,
                                                const char* name) {
  return CharacterHooks_RunStateChoiceScript(this, buffer, size, name);
}

float CSkinnedCharacter::EvaluateParameter(const AnimExpressionRecord& expression,
                                           const char* defaultName) {
  return CharacterHooks_EvaluateScriptExpression(this, expression, defaultName);
}

bool CSkinnedCharacter::AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash) {
  return CharacterAttachModel(*this, modelId, jointName, markerHash);
}

CharacterAttachment* CSkinnedCharacter::FindAttachment(uint32_t jointHash) {
  // Detached records have hash 0, so without this test a lookup of 0 would return one of them as a
  // match.
  if (jointHash == 0) return nullptr;
  for (CharacterAttachment& record : m_attachments) {
    if (record.jointHash == jointHash) return &record;
  }
  return nullptr;
}

CharacterAttachment* CSkinnedCharacter::FindFreeAttachment() {
  for (CharacterAttachment& record : m_attachments) {
    if (record.IsFree()) return &record;
  }
  return nullptr;
}

CGameObject* CSkinnedCharacter::GetAttachedObject(const char* jointName) {
  if (jointName == nullptr) return nullptr;
  CharacterAttachment* record = FindAttachment(Crc32String(jointName));
  return record != nullptr ? record->object.get() : nullptr;
}

// Changes the bit only; the object itself is hidden or shown by the next PostPhysicsUpdate. A
// joint with nothing attached is ignored, so the request is not kept for a later attachment.
void CSkinnedCharacter::SetHiddenAt(uint32_t jointHash, bool hidden) {
  CharacterAttachment* record = FindAttachment(jointHash);
  if (record == nullptr) return;
  if (hidden) {
    record->flags |= CharacterAttachment::kHiddenBit;
  } else {
    record->flags &= static_cast<uint8_t>(~CharacterAttachment::kHiddenBit);
  }
}

// The joint name must hash to the same value as the one given to AttachAtJoint, or no record is
// found.
void CSkinnedCharacter::SetRightHandHidden(bool hidden) {
  SetHiddenAt(Crc32String("JO_object_R"), hidden);
}
void CSkinnedCharacter::SetLeftHandHidden(bool hidden) {
  SetHiddenAt(Crc32String("JO_object_L"), hidden);
}
void CSkinnedCharacter::SetHeavyWeaponHidden(bool hidden) {
  SetHiddenAt(Crc32String("JO_csw"), hidden);
}

void CSkinnedCharacter::ReleaseProxy() { m_proxy.Release(); }

// Hidden attachments count as well.
int32_t CSkinnedCharacter::AttachmentCount() const {
  int32_t count = 0;
  for (const CharacterAttachment& record : m_attachments) {
    if (!record.IsFree()) ++count;
  }
  return count;
}

// Takes ownership: the previous prop is deleted here, the current one by the destructor. Passing
// the same prop again only updates the model id, and passing null deletes the prop held so far.
void CSkinnedCharacter::SetOwnedProp(uint32_t modelId, CGameObject* prop) {
  if (m_pOwnedProp != nullptr && m_pOwnedProp != prop) delete m_pOwnedProp;
  m_ownedPropModel = modelId;
  m_pOwnedProp = prop;
}
