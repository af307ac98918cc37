/*
 * Fills damage messages and works out which side and body zone a hit struck. Initialisers that
 * take a source go through SetSource, which sets kind to none, so they assign their own kind after
 * it. The sourceless ones clear the source directly. Fields that an initialiser does not write
 * keep their earlier values, which matters when one message is filled twice. For a joint hit the
 * side is needed first, since SetHitJoint uses it to choose between front and back zones.
 */
#include "object/entity/damage_message.h"

#include "object/collision/contact_list.h"
#include "object/entity/event_receiver.h"
#include "object/scene/projectile.h"

// Skeleton joints by the name hash of their joint name.
const HitJointZone kHitJointZones[17] = {
    {0xBFED3C6Au, 1},   // "JO_head": the front of the head
    {0x380F1CA5u, 2},   // the neck
    {0x7403062Eu, 3},   // left wrist
    {0xD2C78F4Du, 4},   // left lower arm
    {0x66090953u, 5},   // left upper arm
    {0x8E0C3B4Du, 6},   // right wrist
    {0x28C8B22Eu, 7},   // right lower arm
    {0x9C063430u, 8},   // right upper arm
    {0xDE46B4D6u, 12},  // the middle, front
    {0x6B47B0D4u, 13},  // "JO_ankle_L"
    {0xCC09A047u, 14},  // "JO_knee_L"
    {0x6B301E8Bu, 15},  // "JO_hip_L"
    {0x91488DB7u, 16},  // "JO_ankle_R"
    {0x36069D24u, 17},  // "JO_knee_R"
    {0x913F23E8u, 18},  // "JO_hip_R"
    {0x9C800FD7u, 19},  // the back of the hip
    {0x8EDA8DE5u, 20},  // "JO_pelvis": the front of the hip
};

namespace {

constexpr uint32_t kDamageZoneHeadBack = 0;
constexpr uint32_t kDamageZoneHeadFront = 1;
constexpr uint32_t kDamageZoneHipBack = 19;
constexpr uint32_t kDamageZoneHipFront = 20;

// Beyond this cosine with the target's first axis a flight meets that axis's side.
constexpr float kDamageFirstAxisCosine = 0.7071f;

}  // namespace

// A joint missing from the table gives zone 9. Seen from behind, only zones 1 and 20 change: the
// head joint gives 1 from side 0 but 0 from side 1, while zone 12 stays 12. Zone 0 is reached only
// by this swap; 19 also has a joint of its own.
uint32_t HitZoneOfJoint(uint32_t jointHash, uint32_t side) {
  uint32_t zone = kHitZoneOtherJoint;
  for (const HitJointZone& row : kHitJointZones) {
    if (row.jointHash == jointHash) {
      zone = row.zone;
      break;
    }
  }
  if (side == kHitSideBack) {
    if (zone == kDamageZoneHeadFront) return kDamageZoneHeadBack;
    if (zone == kDamageZoneHipFront) return kDamageZoneHipBack;
  }
  return zone;
}

// ---- damage message ----

CDamageMessage::~CDamageMessage() = default;

uint32_t CDamageMessage::GetTypeId() const { return kTypeId; }

// The three fields change together so that no receiver or soldier flag outlasts its source. The
// team is left as it was.
void CDamageMessage::ClearSource() {
  source = nullptr;
  sourceReceiver = nullptr;
  sourceIsSoldier = 0;
}

void CDamageMessage::Reset() {
  ClearSource();
  scriptDamage = 0;
  side = 0;
  surface = 0;
  surfaceRecord = nullptr;
  hasPoint = 0;
  spareByte = 0;
  amount = 0.0f;
  // The neutral values of count and hitZone are 1 and -1, not 0, since 0 is a real zone.
  count = 1;
  hitZone = kHitZoneNone;
  point = RQ::Vector3();
  direction = RQ::Vector3();
}

void CDamageMessage::SetSource(CGameObject* newSource, CGameObject*, float newAmount) {
  amount = newAmount;
  kind = kDamageNone;
  if (newSource == nullptr) {
    // A receiver kept from an earlier source could outlive it.
    ClearSource();
    return;
  }
  source = newSource;
  // This is a plain pointer without lifetime tracking, so read it through GetSourceReceiver, which
  // checks the weak reference first.
  sourceReceiver = newSource->GetEventReceiver();
  const bool soldier = newSource->AsSoldier() != nullptr;
  sourceIsSoldier = soldier ? 1 : 0;
  team = static_cast<uint32_t>(soldier ? newSource->GetTeam() : newSource->GetPlayerTeam());
}

// The flight and both axes must be of unit length for 0.7071 to act as a cosine, about 45 degrees.
// With first axis (1,0,0) and second (0,1,0), flight (0,-1,0) gives 0 then -1, so front; flight
// (1,0,0) gives 1, so along the first axis. A flight at right angles to both gives 0 twice and
// counts as back.
uint32_t CDamageMessage::SideOfFlight(const RQ::Matrix4& targetWorld, const RQ::Vector3& flight) {
  const float s = RQ::Dot(targetWorld.Row(0), flight);
  if (s < -kDamageFirstAxisCosine) return kHitSideAgainstFirstAxis;
  if (s > kDamageFirstAxisCosine) return kHitSideAlongFirstAxis;
  return RQ::Dot(targetWorld.Row(1), flight) < 0.0f ? kHitSideFront : kHitSideBack;
}

void CDamageMessage::InitBulletHit(CGameObject* newSource, CGameObject* target, float newAmount,
                                   const CProjectile* projectile, const ContactList* contact) {
  SetSource(newSource, target, newAmount);
  kind = kDamageBulletHit;
  // A null list and a list without a first contact are treated alike: surface, record and point
  // keep their values.
  if (const Contact* hit = contact != nullptr ? contact->First() : nullptr) {
    surface = hit->feature.shapeKey;
    surfaceRecord = hit->feature.surface;
    point = hit->point;
  }
  // Without a projectile there is no flight, and no side can be read from a zero one.
  if (projectile == nullptr) return;
  hitZone = projectile->GetHitZone();
  travelDirection = projectile->WorldMatrix().Row(1);
  if (target != nullptr) side = SideOfFlight(target->WorldMatrix(), travelDirection);
}

void CDamageMessage::InitBulletHitFromDirection(CGameObject* newSource, CGameObject* target,
                                                float newAmount, const RQ::Vector3& flight) {
  SetSource(newSource, target, newAmount);
  kind = kDamageBulletHit;
  travelDirection = flight;
  if (target != nullptr) side = SideOfFlight(target->WorldMatrix(), travelDirection);
}

// The zone goes into surface, not hitZone, and replaces the shape key stored by InitBulletHit.
// Call it after that initialiser, whose contact would otherwise overwrite the zone.
void CDamageMessage::SetHitJoint(uint32_t struckJoint, uint32_t fromSide) {
  jointHash = struckJoint;
  surface = HitZoneOfJoint(struckJoint, fromSide);
}

// The returned reference points into this message and must not outlive it. Only this initialiser
// sets hasPoint; the bullet and directed ones store a point without it.
const RQ::Vector3& CDamageMessage::InitAtPoint(CGameObject* newSource, CGameObject* ignored,
                                               float newAmount, const RQ::Vector3& at) {
  SetSource(newSource, ignored, newAmount);
  hasPoint = 1;
  point = at;
  kind = kDamageAtPoint;
  return point;
}

void CDamageMessage::InitDirected(CGameObject* newSource, CGameObject* ignored, float newAmount,
                                  const RQ::Vector3& at, const RQ::Vector3& towards) {
  SetSource(newSource, ignored, newAmount);
  kind = kDamageDirected;
  hitZone = kHitZoneDirected;
  point = at;
  // This is separate from travelDirection, which stays untouched here, as does side.
  direction = towards;
}

void CDamageMessage::InitFromSource(CGameObject* newSource, float newAmount) {
  SetSource(newSource, newSource, newAmount);
  kind = kDamageFromSource;
}

// SetSource is bypassed, so a team from an earlier source remains in the message.
void CDamageMessage::InitBleed(float newAmount) {
  amount = newAmount;
  ClearSource();
  kind = kDamageBleed;
}

void CDamageMessage::InitKind6(float newAmount) {
  amount = newAmount;
  ClearSource();
  kind = kDamageKind6;
}

// With amount 0, a receiver has to go by kind to see that this is lethal.
void CDamageMessage::InitKind7() {
  amount = 0.0f;
  ClearSource();
  kind = kDamageKind7;
}

void CDamageMessage::InitKind8() {
  amount = 0.0f;
  ClearSource();
  kind = kDamageKind8;
}

// Unlike kinds 6 to 8 this one keeps its source, so the receiver and team can be read from it.
void CDamageMessage::InitKind9(CGameObject* newSource, CGameObject* ignored, float newAmount) {
  SetSource(newSource, ignored, newAmount);
  kind = kDamageKind9;
}

// ---- float message ----

CFloatMessage::~CFloatMessage() = default;

uint32_t CFloatMessage::GetTypeId() const { return kTypeId; }
