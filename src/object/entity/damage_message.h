#pragma once

// Every hit of the game travels as a CDamageMessage: the sender builds one on its stack, fills
// it through one initialiser and hands it to the victim's event receiver (or damage
// operation); receivers that keep anything copy it. CFloatMessage carries a bare health
// change. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/entity/message.h"
#include "object/scene/game_object.h"

class CEventReceiver;
class CProjectile;
class ContactList;
namespace PhysicsKit {
struct SurfaceRecord;
}

// How the damage arose.
enum DamageKind : uint32_t {
  kDamageNone = 0,         // constructed, or only SetSource
  kDamageBleed = 1,        // no source: the AI's own bleeding, agony
  kDamageBulletHit = 2,    // a projectile hit
  kDamageAtPoint = 3,      // explosions, area damage
  kDamageDirected = 4,     // point and direction (melee)
  kDamageFromSource = 5,   // a source, nothing else known
  kDamageKind6 = 6,        // lethal: the amount given, no source
  kDamageKind7 = 7,        // lethal: amount 0, no source
  kDamageKind8 = 8,        // lethal: amount 0, no source
  kDamageKind9 = 9,        // lethal, with a source
};

// The hit zone of directed damage; -1 is none.
constexpr int32_t kHitZoneNone = -1;
constexpr int32_t kHitZoneDirected = 25;

// The sides of a projectile hit (InitBulletHit): along the target's second axis or against
// it, along its first axis or against it. Hits from the network carry a sector 0 to 7 here.
constexpr uint32_t kHitSideFront = 0;
constexpr uint32_t kHitSideBack = 1;
constexpr uint32_t kHitSideAlongFirstAxis = 2;
constexpr uint32_t kHitSideAgainstFirstAxis = 3;

// The character hit zones SetHitJoint gives: 0 back and 1 front of the head, 2 neck, 3 to 5
// left wrist, lower and upper arm, 6 to 8 the right ones, 9 chest front (every joint not
// listed), 10 chest back, 11 middle back, 12 middle front, 13 to 15 left foot, calf and
// thigh, 16 to 18 the right ones, 19 back and 20 front of the hip.
struct HitJointZone {
  uint32_t jointHash;  // Crc32String of the skeleton joint's name
  uint32_t zone;
};
constexpr uint32_t kHitZoneOtherJoint = 9;
extern const HitJointZone kHitJointZones[17];
// The zone of the joint seen from that side; the table's zone for every side but 1 (a hit
// from behind), which shows the back of the head and of the hip instead.
uint32_t HitZoneOfJoint(uint32_t jointHash, uint32_t side);

class CDamageMessage : public CDataMessage {
 public:
  static constexpr uint32_t kTypeId = 0xD0D20092u;

  CDamageMessage() = default;
  // Every field; the copy's weak reference joins the same source.
  CDamageMessage(const CDamageMessage& other) = default;
  CDamageMessage& operator=(const CDamageMessage& other) = default;
  ~CDamageMessage() override;

  uint32_t GetTypeId() const override;

  // The source object, null when there is none or it has been deleted since.
  CGameObject* GetSource() const { return source.get(); }
  // The source's receiver, null once the source is gone (it went with it).
  CEventReceiver* GetSourceReceiver() const { return source ? sourceReceiver : nullptr; }

  // Back to the constructed values, except kind, team, travel direction and the spare words.
  void Reset();
  // Amount, kind 0 and the source; the receiver, the soldier flag and the team from a source
  // (a soldier's side, else its player's team, else 0). A null source clears the receiver
  // and the soldier flag and keeps the team. The second object is not read.
  void SetSource(CGameObject* newSource, CGameObject* ignored, float newAmount);
  // A projectile hit: the projectile's hit zone and flight (its second axis), the side of the
  // target that the flight meets, and the contact's surface and point. Without a projectile
  // zone, flight and side stay; without a contact, surface and point; without a target, side.
  void InitBulletHit(CGameObject* newSource, CGameObject* target, float newAmount,
                     const CProjectile* projectile, const ContactList* contact);
  // As InitBulletHit with the flight given; zone, surface and point stay.
  void InitBulletHitFromDirection(CGameObject* newSource, CGameObject* target, float newAmount,
                                  const RQ::Vector3& flight);
  // The struck joint's name hash (always stored) and its zone, seen from the side (the
  // message's own side field for the hit tests).
  void SetHitJoint(uint32_t jointHash, uint32_t fromSide);
  // Damage at a point (hasPoint set); answers the stored point.
  const RQ::Vector3& InitAtPoint(CGameObject* newSource, CGameObject* ignored, float newAmount,
                                 const RQ::Vector3& at);
  // Directed damage: zone 25, the point and the direction.
  void InitDirected(CGameObject* newSource, CGameObject* ignored, float newAmount,
                    const RQ::Vector3& at, const RQ::Vector3& towards);
  void InitFromSource(CGameObject* newSource, float newAmount);
  // Kinds 1, 6, 7 and 8 have no source: it is cleared.
  void InitBleed(float newAmount);
  void InitKind6(float newAmount);
  void InitKind7();
  void InitKind8();
  void InitKind9(CGameObject* newSource, CGameObject* ignored, float newAmount);

  // The side of the target that a flight along d meets: its first axis decides beyond
  // +-0.7071, the second one within.
  static uint32_t SideOfFlight(const RQ::Matrix4& targetWorld, const RQ::Vector3& flight);

  // Null when the source has no receiver; kept only while the source lives (GetSourceReceiver).
  CEventReceiver* sourceReceiver = nullptr;
  CWeakRef<CGameObject> source;
  uint32_t kind = kDamageNone;
  uint32_t spareWord = 0;
  uint32_t side = 0;
  // The contact's shape key (the struck triangle or child) for a projectile hit; the joint's
  // hit zone after SetHitJoint.
  uint32_t surface = 0;
  uint32_t team = 0;
  int32_t hitZone = kHitZoneNone;
  // Positive for damage; the AI's record heals on a negative one.
  float amount = 0.0f;
  // Read by the scripts' hit-damage query; no initialiser sets it.
  int32_t scriptDamage = 0;
  uint32_t count = 1;
  uint32_t jointHash = 0;  // of the struck joint (SetHitJoint)
  uint32_t spareWord2 = 0;
  // The death record's "damage flag" is this byte.
  uint8_t sourceIsSoldier = 0;
  uint8_t hasPoint = 0;
  uint8_t spareByte = 0;
  RQ::Vector3 point;
  RQ::Vector3 direction;
  RQ::Vector3 travelDirection;
  uint32_t lastWord = kDamageKind8;
  // The struck triangle's surface record, set with surface from a contact; null without a
  // surface map. (A pointer does not fit the 32-bit surface word.)
  const PhysicsKit::SurfaceRecord* surfaceRecord = nullptr;

 private:
  // Weak reference and receiver emptied, soldier flag cleared.
  void ClearSource();
};

// A bare change of health: healing when positive.
class CFloatMessage : public CDataMessage {
 public:
  static constexpr uint32_t kTypeId = 0x5156CE44u;

  CFloatMessage() = default;
  explicit CFloatMessage(float initial) : value(initial) {}
  ~CFloatMessage() override;

  uint32_t GetTypeId() const override;
  void SetValue(float newValue) { value = newValue; }

  float value = 0.0f;
};
