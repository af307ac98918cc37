// The damage message: the side a flight meets, the zone of each struck joint from each side,
// what every initialiser sets and keeps, what Reset keeps, the team of each kind of source,
// and a weak source that copies follow and that reads as none once it is deleted. The float
// message's id and value.

#include "object/entity/damage_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object/collision/contact_list.h"
#include "object/entity/event_receiver.h"
#include "object/scene/projectile.h"
#include "support/oracle_vector_file.h"

namespace {

// A source of damage: a soldier (of its side) or an object with a player behind it (whose
// team it reports), or neither; with or without a receiver.
class DamageSourceProbe : public CGameObject {
 public:
  // The soldier flag, side and player team are set independently, so a test can give side and
  // player team different values and see which one a message took. The receiver is borrowed and
  // must outlive the probe's use.
  DamageSourceProbe(bool soldier, int32_t side, int32_t playerTeam, CEventReceiver* receiver)
      : soldier_(soldier), side_(side), playerTeam_(playerTeam), receiver_(receiver) {}
  // Never dereferenced: the kind query only has to answer something.
  CSoldier* AsSoldier() override { return soldier_ ? reinterpret_cast<CSoldier*>(this) : nullptr; }
  using CGameObject::AsSoldier;
  int32_t GetTeam() const override { return side_; }
  int32_t GetPlayerTeam() const override { return playerTeam_; }
  CEventReceiver* GetEventReceiver() override { return receiver_; }
  using CGameObject::GetEventReceiver;

 private:
  bool soldier_;
  int32_t side_;
  int32_t playerTeam_;
  CEventReceiver* receiver_;
};

// The messages under test store and return a receiver's address, so an empty handler is enough.
class DamageReceiverProbe : public CEventReceiver {
 public:
  void HandleEvent(const CMessage&) override {}
};

// A projectile flying along its second axis.
void DamageMessageFly(CProjectile& projectile, const RQ::Vector3& flight) {
  // Just the second row of the matrix is replaced. The other axes stay those of the identity, so
  // the result need not be a proper rotation; the tests read nothing but the flight from it.
  RQ::Matrix4 world;
  world.Identity();
  world.m[4] = flight.x;
  world.m[5] = flight.y;
  world.m[6] = flight.z;
  projectile.SetWorldMatrix(world);
}

// The comparison is exact, without tolerance, because the vectors are expected to be stored and
// copied unchanged.
void DamageMessageExpectVector(const RQ::Vector3& seen, float x, float y, float z,
                               const std::string& what) {
  EXPECT_EQ(seen.x, x) << what;
  EXPECT_EQ(seen.y, y) << what;
  EXPECT_EQ(seen.z, z) << what;
}

TEST(DamageMessage, ConstructsWithTheDocumentedDefaultsAndIds) {
  const CDamageMessage m;
  EXPECT_EQ(m.GetTypeId(), 0xD0D20092u);
  EXPECT_EQ(m.GetSource(), nullptr);
  EXPECT_EQ(m.sourceReceiver, nullptr);
  EXPECT_EQ(m.kind, 0u);
  EXPECT_EQ(m.hitZone, -1);
  EXPECT_EQ(m.count, 1u);
  EXPECT_EQ(m.lastWord, 8u);
  EXPECT_EQ(m.amount, 0.0f);
  // The fields are joined with a bitwise or, which is 0 only if each of them is 0; a failure
  // therefore doesn't tell which field was set.
  EXPECT_EQ(m.side | m.surface | m.team | m.spareWord | m.jointHash | m.spareWord2, 0u);
  EXPECT_EQ(m.sourceIsSoldier | m.hasPoint | m.spareByte, 0);
  EXPECT_EQ(m.scriptDamage, 0);

  CFloatMessage f;
  EXPECT_EQ(f.GetTypeId(), 0x5156CE44u);
  EXPECT_EQ(f.value, 0.0f);
  f.SetValue(-2.5f);
  f.SetData(77);  // ignored
  EXPECT_EQ(f.value, -2.5f);
}

TEST(DamageMessage, TheSideOfAHitFollowsTheFlightAgainstTheTargetsAxes) {
  // This is the same float as the limit named in the cases, so the rows using k sit exactly on the
  // boundary. They expect side 0 or 1, which makes the limit exclusive: s must exceed it to give
  // side 2, or lie below its negative to give side 3.
  const float k = 0.7071f;
  const struct {
    const char* what;
    RQ::Vector3 flight;
    uint32_t side;
  } cases[] = {
      {"along the first axis (s = 1)", {1.0f, 0.0f, 0.0f}, 2},
      {"against it (s = -1)", {-1.0f, 0.0f, 0.0f}, 3},
      {"just beyond +0.7071", {0.7072f, 0.7f, 0.0f}, 2},
      {"just beyond -0.7071", {-0.7072f, -0.7f, 0.0f}, 3},
      {"exactly +0.7071, along the second axis", {k, 0.7071f, 0.0f}, 1},
      {"exactly +0.7071, against it", {k, -0.7071f, 0.0f}, 0},
      {"exactly -0.7071, along the second axis", {-k, 0.7071f, 0.0f}, 1},
      {"exactly -0.7071, against it", {-k, -0.7071f, 0.0f}, 0},
      {"square across the second axis", {0.0f, 0.0f, 1.0f}, 1},
  };
  CGameObject target;  // identity axes: s is the flight's x, the second axis decides by y
  // Each flight is run through the three routes to a side: read from a projectile's matrix, passed
  // straight to SideOfFlight, and given as a direction. They have to agree. Between the limits the
  // second axis decides, and a product of 0 counts as along it, which is why {0, 0, 1} gives side
  // 1.
  for (const auto& c : cases) {
    CProjectile bullet;
    DamageMessageFly(bullet, c.flight);
    CDamageMessage m;
    m.InitBulletHit(nullptr, &target, 5.0f, &bullet, nullptr);
    EXPECT_EQ(m.side, c.side) << c.what;
    EXPECT_EQ(CDamageMessage::SideOfFlight(target.WorldMatrix(), c.flight), c.side) << c.what;

    CDamageMessage given;
    given.InitBulletHitFromDirection(nullptr, &target, 5.0f, c.flight);
    EXPECT_EQ(given.side, c.side) << c.what << " (flight given)";
    DamageMessageExpectVector(given.travelDirection, c.flight.x, c.flight.y, c.flight.z, c.what);
  }

  // A turned target: its first axis is the world's y.
  RQ::Matrix4 turned;
  // The target is turned a quarter about z: its first axis becomes (0, 1, 0) and its second (-1,
  // 0, 0). A flight along the world's y then has s = 1, side 2. A flight along the world's x has s
  // = 0 and runs against the second axis, side 0. With unturned axes the answers would be 1 and 2.
  turned.Identity();
  turned.m[0] = 0.0f;
  turned.m[1] = 1.0f;
  turned.m[4] = -1.0f;
  turned.m[5] = 0.0f;
  target.SetWorldMatrix(turned);
  EXPECT_EQ(CDamageMessage::SideOfFlight(target.WorldMatrix(), RQ::Vector3(0.0f, 1.0f, 0.0f)), 2u);
  EXPECT_EQ(CDamageMessage::SideOfFlight(target.WorldMatrix(), RQ::Vector3(1.0f, 0.0f, 0.0f)), 0u);
}

TEST(DamageMessage, ABulletHitTakesZoneFlightSurfaceAndPointFromWhatItHas) {
  DamageReceiverProbe receiver;
  // The source is no soldier, so the team expected below, 2, is its player team and not its side,
  // 0.
  DamageSourceProbe shooter(false, 0, 2, &receiver);
  CGameObject target;
  CProjectile bullet;
  bullet.SetHitZone(7);
  // Against the target's identity axes this flight has s = 0 and runs against the second axis,
  // hence side 0 below.
  DamageMessageFly(bullet, RQ::Vector3(0.0f, -1.0f, 0.0f));
  // The message keeps a pointer to this record, as the address comparison below shows, so the
  // record has to live as long as the message is read.
  const PhysicsKit::SurfaceRecord record = {{0x11u, 0x22u}};
  ContactList contact;
  // The two vectors differ in every component, so the check on m.point shows that it is the second
  // one that the message takes.
  contact.AddContact(RQ::Vector3(0.0f, 0.0f, 1.0f), RQ::Vector3(4.0f, 5.0f, 6.0f), 0.0f,
                     ContactFeature{&record, 3u});

  CDamageMessage m;
  m.InitBulletHit(&shooter, &target, 12.0f, &bullet, &contact);
  EXPECT_EQ(m.kind, 2u);
  EXPECT_EQ(m.amount, 12.0f);
  EXPECT_EQ(m.GetSource(), &shooter);
  EXPECT_EQ(m.GetSourceReceiver(), &receiver);
  EXPECT_EQ(m.team, 2u);
  EXPECT_EQ(m.hitZone, 7);
  EXPECT_EQ(m.side, 0u);
  DamageMessageExpectVector(m.travelDirection, 0.0f, -1.0f, 0.0f, "the bullet's second axis");
  EXPECT_EQ(m.surface, 3u) << "the struck part's shape key";
  EXPECT_EQ(m.surfaceRecord, &record);
  DamageMessageExpectVector(m.point, 4.0f, 5.0f, 6.0f, "the contact's point");
  // A bullet hit fills in the point without raising hasPoint. Code that tests the flag won't see
  // this point.
  EXPECT_EQ(m.hasPoint, 0);

  // What it lacks, it keeps: no projectile, no contact (or an empty one), no target.
  CDamageMessage kept;
  // These values differ from the defaults, so a field that was reset instead of kept would show
  // up.
  kept.hitZone = 4;
  kept.side = 3;
  kept.surface = 8;
  kept.point = RQ::Vector3(1.0f, 1.0f, 1.0f);
  kept.travelDirection = RQ::Vector3(0.0f, 0.0f, 1.0f);
  ContactList empty;
  // With no projectile there is neither zone nor flight to read, and the empty contact list offers
  // no surface or point. Kind and amount are still written.
  kept.InitBulletHit(&shooter, &target, 1.0f, nullptr, &empty);
  EXPECT_EQ(kept.kind, 2u);
  EXPECT_EQ(kept.hitZone, 4);
  EXPECT_EQ(kept.side, 3u) << "no side from a flight it does not have";
  EXPECT_EQ(kept.surface, 8u);
  DamageMessageExpectVector(kept.point, 1.0f, 1.0f, 1.0f, "kept point");
  DamageMessageExpectVector(kept.travelDirection, 0.0f, 0.0f, 1.0f, "kept flight");
  // Zone and flight come from the projectile alone, so they change to 7 and (0, -1, 0). The side
  // needs the target's axes too; it stays at 3, although it no longer matches the new flight.
  kept.InitBulletHit(&shooter, nullptr, 1.0f, &bullet, nullptr);
  EXPECT_EQ(kept.hitZone, 7);
  EXPECT_EQ(kept.side, 3u) << "no target, no side";
  DamageMessageExpectVector(kept.travelDirection, 0.0f, -1.0f, 0.0f, "the new flight");

  // A flight given keeps zone, surface and point.
  kept.InitBulletHitFromDirection(&shooter, &target, 2.0f, RQ::Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(kept.side, 2u);
  EXPECT_EQ(kept.hitZone, 7);
  EXPECT_EQ(kept.surface, 8u);
  DamageMessageExpectVector(kept.point, 1.0f, 1.0f, 1.0f, "kept point");
}

TEST(DamageMessage, AStruckJointGivesItsZoneSeenFromTheSide) {
  const struct {
    uint32_t joint;
    // Indexed by side. Two joints have a zone of their own from side 1: 0xBFED3C6A gives 0 instead
    // of 1, and 0x8EDA8DE5 gives 19 instead of 20, which is also the zone of 0x9C800FD7.
    uint32_t zones[4];  // from sides 0 to 3
  } rows[] = {
      {0xBFED3C6Au, {1, 0, 1, 1}},      // the head: its back from side 1
      {0x380F1CA5u, {2, 2, 2, 2}},
      {0x7403062Eu, {3, 3, 3, 3}},
      {0xD2C78F4Du, {4, 4, 4, 4}},
      {0x66090953u, {5, 5, 5, 5}},
      {0x8E0C3B4Du, {6, 6, 6, 6}},
      {0x28C8B22Eu, {7, 7, 7, 7}},
      {0x9C063430u, {8, 8, 8, 8}},
      {0xDE46B4D6u, {12, 12, 12, 12}},
      {0x6B47B0D4u, {13, 13, 13, 13}},
      {0xCC09A047u, {14, 14, 14, 14}},
      {0x6B301E8Bu, {15, 15, 15, 15}},
      {0x91488DB7u, {16, 16, 16, 16}},
      {0x36069D24u, {17, 17, 17, 17}},
      {0x913F23E8u, {18, 18, 18, 18}},
      {0x9C800FD7u, {19, 19, 19, 19}},
      {0x8EDA8DE5u, {20, 19, 20, 20}},  // the pelvis: the back of the hip from side 1
      {0x12345678u, {9, 9, 9, 9}},      // any other joint
      {0x00000000u, {9, 9, 9, 9}},
  };
  for (const auto& row : rows) {
    for (uint32_t side = 0; side < 4; ++side) {
      CDamageMessage m;
      m.side = side;
      // The resulting zone is written to surface, the same field that takes the shape key in a
      // bullet hit. What surface means thus depends on which call filled it last.
      m.SetHitJoint(row.joint, m.side);
      EXPECT_EQ(m.surface, row.zones[side]) << std::hex << row.joint << " side " << side;
      EXPECT_EQ(m.jointHash, row.joint) << "the hash is stored in every case";
      EXPECT_EQ(m.side, side) << "the side field is only read";
    }
  }
}

// For tests/oracles: every row of the joint table with its zones from the front and from
// behind; the oracle checks each named joint's hash against zlib's CRC-32 of its name.
TEST(OracleVectors, HitJoints) {
  VectorFile out("hit_joints.txt");
  OPEN_OR_SKIP(out);
  // Sides 0 and 1 are enough for the file: in the rows tested above, sides 2 and 3 give the same
  // zone as side 0.
  for (const HitJointZone& row : kHitJointZones) {
    out.Hex(row.jointHash).Int(HitZoneOfJoint(row.jointHash, 0));
    out.Int(HitZoneOfJoint(row.jointHash, 1)).End();
  }
}

TEST(DamageMessage, EachInitialiserSetsItsKindAndWhatItCarries) {
  DamageSourceProbe source(false, 0, 1, nullptr);
  const RQ::Vector3 at(1.0f, 2.0f, 3.0f);
  const RQ::Vector3 towards(0.0f, 0.0f, -1.0f);
  const struct {
    const char* what;
    // The lambdas capture nothing so that they convert to this plain function pointer; whatever an
    // initialiser needs is passed in, and those that take no source or vectors ignore them.
    void (*init)(CDamageMessage& m, CGameObject* s, const RQ::Vector3& at,
                 const RQ::Vector3& towards);
    uint32_t kind;
    float amount;
    bool hasSource;
    int32_t hitZone;
    uint8_t hasPoint;
  } cases[] = {
      {"SetSource", [](CDamageMessage& m, CGameObject* s, const RQ::Vector3&,
                       const RQ::Vector3&) { m.SetSource(s, nullptr, 6.0f); },
       0, 6.0f, true, -1, 0},
      {"InitAtPoint", [](CDamageMessage& m, CGameObject* s, const RQ::Vector3& p,
                         const RQ::Vector3&) {
         const RQ::Vector3& stored = m.InitAtPoint(s, nullptr, 6.0f, p);
         EXPECT_EQ(&stored, &m.point) << "answers the stored point";
       },
       3, 6.0f, true, -1, 1},
      {"InitDirected", [](CDamageMessage& m, CGameObject* s, const RQ::Vector3& p,
                          const RQ::Vector3& d) { m.InitDirected(s, nullptr, 6.0f, p, d); },
       4, 6.0f, true, 25, 0},
      {"InitFromSource", [](CDamageMessage& m, CGameObject* s, const RQ::Vector3&,
                            const RQ::Vector3&) { m.InitFromSource(s, 6.0f); },
       5, 6.0f, true, -1, 0},
      {"InitBleed", [](CDamageMessage& m, CGameObject*, const RQ::Vector3&,
                       const RQ::Vector3&) { m.InitBleed(6.0f); },
       1, 6.0f, false, -1, 0},
      {"InitKind6", [](CDamageMessage& m, CGameObject*, const RQ::Vector3&,
                       const RQ::Vector3&) { m.InitKind6(6.0f); },
       6, 6.0f, false, -1, 0},
      {"InitKind7", [](CDamageMessage& m, CGameObject*, const RQ::Vector3&,
                       const RQ::Vector3&) { m.InitKind7(); },
       7, 0.0f, false, -1, 0},
      {"InitKind8", [](CDamageMessage& m, CGameObject*, const RQ::Vector3&,
                       const RQ::Vector3&) { m.InitKind8(); },
       8, 0.0f, false, -1, 0},
      {"InitKind9", [](CDamageMessage& m, CGameObject* s, const RQ::Vector3&,
                       const RQ::Vector3&) { m.InitKind9(s, nullptr, 6.0f); },
       9, 6.0f, true, -1, 0},
  };
  for (const auto& c : cases) {
    CDamageMessage m;
    // An amount no case expects. InitKind7 and InitKind8 take no amount, so this shows that they
    // set it to 0 rather than leave it.
    m.amount = 99.0f;
    m.source = &source;  // an earlier source, for the kinds that clear it
    c.init(m, &source, at, towards);
    EXPECT_EQ(m.kind, c.kind) << c.what;
    EXPECT_EQ(m.amount, c.amount) << c.what;
    // Kinds 1, 6, 7 and 8 have no source of their own and must drop the earlier one; otherwise a
    // reused message would blame the source of a previous hit.
    EXPECT_EQ(m.GetSource(), c.hasSource ? &source : nullptr) << c.what;
    // InitDirected is the one case that sets a zone, the fixed value 25; the others leave the
    // default of -1.
    EXPECT_EQ(m.hitZone, c.hitZone) << c.what;
    EXPECT_EQ(m.hasPoint, c.hasPoint) << c.what;
    // Kinds 3 and 4 both store a point, but just kind 3 raises hasPoint, as the table shows.
    if (c.kind == 3 || c.kind == 4) DamageMessageExpectVector(m.point, 1.0f, 2.0f, 3.0f, c.what);
    if (c.kind == 4) DamageMessageExpectVector(m.direction, 0.0f, 0.0f, -1.0f, c.what);
  }
  // Each message was destroyed at the end of its pass, and its link to the source must go with it.
  EXPECT_FALSE(source.HasObservers()) << "every message let its source go";
}

TEST(DamageMessage, TheTeamComesFromASoldiersSideOrItsPlayer) {
  DamageReceiverProbe receiver;
  const struct {
    const char* what;
    bool soldier;
    int32_t side;
    int32_t playerTeam;
    uint32_t team;
    uint8_t isSoldier;
  } cases[] = {
      {"a soldier of side 2", true, 2, 1, 2, 1},
      {"a soldier hostile to all", true, 3, 0, 3, 1},
      {"a player's object", false, 0, 1, 1, 0},
      {"an object with a side and no player", false, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DamageSourceProbe source(c.soldier, c.side, c.playerTeam, &receiver);
    CDamageMessage m;
    // No case expects 7, so a team that was not written would be noticed.
    m.team = 7;
    m.SetSource(&source, nullptr, 1.0f);
    // For a soldier the side wins: side 2 with player team 1 gives 2. For anything else the side
    // is ignored: side 2 with player team 0 gives 0.
    EXPECT_EQ(m.team, c.team) << c.what;
    EXPECT_EQ(m.sourceIsSoldier, c.isSoldier) << c.what;
    // No receiver was passed in, so this one was asked from the source through GetEventReceiver.
    EXPECT_EQ(m.sourceReceiver, &receiver) << c.what;

    // No source: nothing of the old one is left but its team.
    m.SetSource(nullptr, nullptr, 2.0f);
    EXPECT_EQ(m.GetSource(), nullptr) << c.what;
    EXPECT_EQ(m.sourceReceiver, nullptr) << c.what;
    EXPECT_EQ(m.sourceIsSoldier, 0) << c.what;
    EXPECT_EQ(m.team, c.team) << c.what;
    EXPECT_EQ(m.amount, 2.0f) << c.what;
  }
}

TEST(DamageMessage, ResetKeepsKindTeamFlightAndTheSpareWords) {
  DamageReceiverProbe receiver;
  DamageSourceProbe source(true, 2, 0, &receiver);
  CDamageMessage m;
  // This sets kind 4, team 2, zone 25, the amount, the point and the direction. The lines below
  // move the remaining fields off their defaults, so that both keeping and clearing can be told
  // apart.
  m.InitDirected(&source, nullptr, 9.0f, RQ::Vector3(1.0f, 1.0f, 1.0f),
                 RQ::Vector3(0.0f, 1.0f, 0.0f));
  m.scriptDamage = 4;
  m.side = 2;
  m.surface = 5;
  m.hasPoint = 1;
  m.spareByte = 1;
  m.count = 3;
  m.travelDirection = RQ::Vector3(0.0f, 0.0f, 1.0f);
  m.spareWord = 0x51;
  m.jointHash = 0x52;
  m.spareWord2 = 0x53;
  m.lastWord = 0x54;
  // Reset is not the same as a fresh message. A fresh one has kind 0 and lastWord 8, while here
  // kind stays 4 and lastWord 0x54. Count and hitZone return to 1 and -1, not to 0.
  m.Reset();

  EXPECT_EQ(m.kind, 4u) << "kept";
  EXPECT_EQ(m.team, 2u) << "kept";
  DamageMessageExpectVector(m.travelDirection, 0.0f, 0.0f, 1.0f, "kept");
  EXPECT_EQ(m.spareWord, 0x51u);
  EXPECT_EQ(m.jointHash, 0x52u);
  EXPECT_EQ(m.spareWord2, 0x53u);
  EXPECT_EQ(m.lastWord, 0x54u);

  EXPECT_EQ(m.GetSource(), nullptr);
  EXPECT_EQ(m.sourceReceiver, nullptr);
  EXPECT_EQ(m.scriptDamage, 0);
  EXPECT_EQ(m.side, 0u);
  EXPECT_EQ(m.surface, 0u);
  EXPECT_EQ(m.sourceIsSoldier | m.hasPoint | m.spareByte, 0);
  EXPECT_EQ(m.amount, 0.0f);
  EXPECT_EQ(m.count, 1u);
  EXPECT_EQ(m.hitZone, -1);
  DamageMessageExpectVector(m.point, 0.0f, 0.0f, 0.0f, "cleared");
  DamageMessageExpectVector(m.direction, 0.0f, 0.0f, 0.0f, "cleared");
  // The source is still alive, so its observer has gone because Reset unlinked it.
  EXPECT_FALSE(source.HasObservers());
}

TEST(DamageMessage, CopiesFollowTheSourceWhichReadsAsNoneOnceDeleted) {
  DamageReceiverProbe receiver;
  // On the heap, so that it can be deleted while the three messages that refer to it are still
  // alive.
  auto* source = new DamageSourceProbe(false, 0, 1, &receiver);
  DamageSourceProbe other(false, 0, 2, nullptr);

  CDamageMessage original;
  original.InitAtPoint(source, nullptr, 3.0f, RQ::Vector3(1.0f, 2.0f, 3.0f));
  const CDamageMessage copy(original);
  CDamageMessage assigned;
  // The message follows another source first, so the assignment has to unlink from the old one
  // before following the new. Without that, other would go on notifying a message that no longer
  // refers to it.
  assigned.SetSource(&other, nullptr, 1.0f);
  assigned = original;
  EXPECT_FALSE(other.HasObservers()) << "the assigned message left its old source";
  // The cast gives both pointers one type, which the braced list needs: copy is const and assigned
  // is not.
  for (const CDamageMessage* m : {&copy, static_cast<const CDamageMessage*>(&assigned)}) {
    EXPECT_EQ(m->GetSource(), source);
    EXPECT_EQ(m->GetSourceReceiver(), &receiver);
    EXPECT_EQ(m->kind, 3u);
    EXPECT_EQ(m->amount, 3.0f);
    EXPECT_EQ(m->team, 1u);
    DamageMessageExpectVector(m->point, 1.0f, 2.0f, 3.0f, "copied");
  }

  // No message is told about this directly; each has to learn of it through its own link to the
  // source, including those made by copying.
  delete source;
  for (const CDamageMessage* m : std::vector<const CDamageMessage*>{&original, &copy, &assigned}) {
    EXPECT_EQ(m->GetSource(), nullptr) << "a deleted source is none";
    // The receiver itself is a local that still exists, so the null comes from GetSourceReceiver
    // checking that the source is alive. Callers should use it rather than the sourceReceiver
    // field, which this test does not look at after the deletion.
    EXPECT_EQ(m->GetSourceReceiver(), nullptr) << "and so is its receiver";
    EXPECT_EQ(m->team, 1u) << "what it said stays";
  }
}

}  // namespace
