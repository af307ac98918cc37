// Thrown projectiles across the session: the launch, shot rounding and bullet messages against
// the Python client's table (tests/tools/throw_cases.py), the stability of the rounding, and on
// a session with two consoles' avatars, the launch's checks and relay and the bullets'
// detonations, reports and redirects, each only from whom it may come.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_managers.h"
#include "net/game/net_thrown_bullet.h"
#include "net/game/net_weapon_fire.h"
#include "net/objects/net_id_registry.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"
#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "system/memory_manager.h"
#include "weapons/projectiles.h"
#include "weapons/weapon_services.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarWorld;

// Returns the raw bits of a float so comparisons are exact: 0.0 and -0.0 count as different, and
// two NaNs with the same bits count as equal, neither of which holds with ==.
uint32_t ThrowWord(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Takes a float written as its hex bit pattern, so "3f800000" gives 1.0. The table can then name a
// value exactly, with no decimal rounding between the two programs.
float ThrowFloat(const std::string& hex) {
  const uint32_t bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Dumps whole bytes, so the unused bits of a partly filled last byte are compared too. Callers
// check the bit position separately, because two messages of different bit lengths can fill the
// same number of bytes.
std::string ThrowHex(const BitStream& s) {
  std::string out;
  char byte[3];
  for (int i = 0; i < s.GetByteLength(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", s.GetData()[i]);
    out += byte;
  }
  return out;
}

// Turns table hex back into a readable stream, two digits to a byte. The bit count comes from the
// table as well, since a message may end inside its last byte and the hex alone cannot show where.
BitStream ThrowStreamOf(const std::string& hex, int bits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return net_avatar_test::Message({bytes, bits});
}

// The hook hands out the address of this variable, so it must have static storage, and a new value
// assigned here is seen through a hook that is already installed.
NetLevelBounds gThrowBounds;
const NetLevelBounds* ThrowBounds() { return &gThrowBounds; }

// "none" or six floats; installs them as the base compartment.
void ReadThrowBounds(std::istringstream& fields) {
  // The first field is read as text because it may be the word "none". In that case the hook is
  // cleared, so bounds from an earlier row cannot carry over into this one.
  std::string word;
  fields >> word;
  if (word == "none") {
    SetBaseCompartmentHook(nullptr);
    return;
  }
  // The word already taken from the stream is the first of the six numbers, so the loop starts at
  // 1. The order is min x, y, z and then max x, y, z, in decimal, unlike the vectors, which are
  // hex bit patterns.
  float v[6] = {std::stof(word)};
  for (int i = 1; i < 6; ++i) fields >> v[i];
  gThrowBounds = {RQ::Vector3(v[0], v[1], v[2]), RQ::Vector3(v[3], v[4], v[5])};
  SetBaseCompartmentHook(&ThrowBounds);
}

// Reads three hex bit patterns as x, y and z. They are read into named strings first so that the
// order of the fields does not depend on the order in which constructor arguments are evaluated.
RQ::Vector3 ReadThrowVector(std::istringstream& fields) {
  std::string x, y, z;
  fields >> x >> y >> z;
  return RQ::Vector3(ThrowFloat(x), ThrowFloat(y), ThrowFloat(z));
}

// Compares the components bit for bit, with no tolerance, because both ends must arrive at the
// same floats and not merely at close ones.
void ExpectSameWords(const RQ::Vector3& got, const RQ::Vector3& want, const char* what) {
  EXPECT_EQ(ThrowWord(got.x), ThrowWord(want.x)) << what;
  EXPECT_EQ(ThrowWord(got.y), ThrowWord(want.y)) << what;
  EXPECT_EQ(ThrowWord(got.z), ThrowWord(want.z)) << what;
}

// --- the wire ----------------------------------------------------------------------------------

TEST(ThrowWire, CaseTableOfThePythonClient) {
  std::ifstream in(std::string(AGFX_SOURCE_DIR) + "/tests/net/data/throw_cases.txt");
  ASSERT_TRUE(in) << "the table of tests/tools/throw_cases.py";
  // Rows seen of each kind: launch, shot, speed, bullet. The minimums at the end keep the test
  // from passing on an empty or shortened table, where the loop would have checked little or
  // nothing.
  int counts[4] = {};
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, name, bar, hex, word;
    fields >> kind >> name;
    SCOPED_TRACE(line);
    // Rounding a speed does not depend on the level bounds, so "speed" rows have no bounds field.
    // Reading one here would swallow the speed itself.
    if (kind != "speed") ReadThrowBounds(fields);
    if (kind == "launch") {
      uint32_t id = 0, type = 0, tag = 0, shooter = 0;
      // Ids are in hex. The stream goes back to decimal at once because the base is sticky and the
      // bit count further on is a decimal number.
      fields >> std::hex >> id >> type >> tag >> std::dec;
      const RQ::Vector3 at = ReadThrowVector(fields);
      const RQ::Vector3 velocity = ReadThrowVector(fields);
      int bits = 0;
      // "bar" takes the separators between the inputs, the expected wire form and the expected
      // decoded values. Its text is not compared.
      fields >> std::hex >> shooter >> std::dec >> bar >> hex >> bits >> bar;
      std::string p, y, s;
      fields >> p >> y >> s;
      const RQ::Vector3 d = ReadThrowVector(fields);
      // Checked once, after the last field: a failed extraction leaves the stream failed, so a
      // problem in any earlier field shows up here too.
      ASSERT_FALSE(fields.fail());
      BitStream out;
      WriteLaunch(out, id, type, tag, net_avatar_test::MatrixAt(at.x, at.y, at.z), velocity,
                  shooter);
      EXPECT_EQ(out.GetPosition(), bits);
      EXPECT_EQ(ThrowHex(out), hex);
      // Decodes the table's bytes and not the ones just written, so the reader is held to the
      // client's form on its own, even if the writer is wrong.
      BitStream read = ThrowStreamOf(hex, bits);
      LaunchMessage m;
      ASSERT_TRUE(ReadLaunch(read, GetBaseCompartment(), m));
      EXPECT_EQ(read.GetPosition(), bits);
      EXPECT_EQ(m.projectileId, id);
      EXPECT_EQ(m.shooterId, shooter);
      EXPECT_EQ(ThrowWord(m.pitch), ThrowWord(ThrowFloat(p)));
      EXPECT_EQ(ThrowWord(m.yaw), ThrowWord(ThrowFloat(y)));
      EXPECT_EQ(ThrowWord(m.speed), ThrowWord(ThrowFloat(s)));
      // The message carries two angles and a speed in place of a velocity vector. The direction
      // rebuilt from those angles has to match to the bit, or the two ends would fly the
      // projectile along different lines.
      ExpectSameWords(LaunchDirection(m.pitch, m.yaw), d, "the rebuilt direction");
      ++counts[0];
    } else if (kind == "shot") {
      int precise = 0;
      fields >> precise;
      RQ::Vector3 origin = ReadThrowVector(fields);
      RQ::Vector3 direction = ReadThrowVector(fields);
      fields >> bar;
      const RQ::Vector3 wantOrigin = ReadThrowVector(fields);
      const RQ::Vector3 wantDirection = ReadThrowVector(fields);
      ASSERT_FALSE(fields.fail());
      // Rounds both vectors in place, which is why the expected results are read into vectors of
      // their own beforehand. The flag picks the finer of the two direction roundings.
      QuantiseShotForNetwork(origin, direction, precise != 0);
      ExpectSameWords(origin, wantOrigin, "origin");
      ExpectSameWords(direction, wantDirection, "direction");
      ++counts[1];
    } else if (kind == "speed") {
      fields >> word >> bar >> hex;
      // Here "hex" holds the expected speed as a float bit pattern, not message bytes as in the
      // launch and bullet rows.
      EXPECT_EQ(ThrowWord(QuantiseSpeedForNetwork(ThrowFloat(word))), ThrowWord(ThrowFloat(hex)));
      ++counts[2];
    } else if (kind == "bullet") {
      uint32_t code = 0;
      fields >> code;
      // What a bullet sends, written as the bullet writes it.
      BitStream out;
      out.WriteBits(code, NetThrownBullet::kCodeBits);
      // The payload depends on the code: a detonation has a place rounded to the level bounds, a
      // redirect or a report has a full matrix and velocity, and the remaining code has nothing
      // after it.
      if (code == NetThrownBullet::kDetonation) {
        const RQ::Vector3 at = ReadThrowVector(fields);
        WriteLevelCoord(at.x, out, 0);
        WriteLevelCoord(at.y, out, 1);
        WriteLevelCoord(at.z, out, 2);
      } else if (code != NetThrownBullet::kNothing) {
        uint32_t words[16];
        for (uint32_t& w : words) fields >> std::hex >> w >> std::dec;
        out.WriteBlock(words);
        out.WriteVector(ReadThrowVector(fields));
      } else {
        // A row without payload still has one filler word in that column. It has to be taken off
        // the stream, or the separator and the hex would be read one field too early.
        fields >> word;
      }
      int bits = 0;
      fields >> bar >> hex >> bits;
      ASSERT_FALSE(fields.fail());
      EXPECT_EQ(out.GetPosition(), bits);
      EXPECT_EQ(ThrowHex(out), hex);
      ++counts[3];
    }
  }
  SetBaseCompartmentHook(nullptr);
  // Lower limits and not exact counts, so rows can be added to the table without touching the
  // test.
  EXPECT_GE(counts[0], 9);
  EXPECT_GE(counts[1], 6);
  EXPECT_GE(counts[2], 5);
  EXPECT_GE(counts[3], 6);
}

// A shot rounded once stays as it is when rounded again (8/9 and 11/12 bits), and so does a
// speed; a relayed launch carries the bits of the one it relays.
TEST(ThrowWire, RoundingTwiceChangesNothing) {
  gThrowBounds = {RQ::Vector3(-100.0f, -100.0f, 0.0f), RQ::Vector3(100.0f, 100.0f, 5.0f)};
  SetBaseCompartmentHook(&ThrowBounds);
  // Mixes axis-aligned, diagonal and nearly vertical directions. Some are not quite unit length,
  // for instance (0.1, 0, -0.99) at about 0.995, so the input need not be normalised for the
  // result to be stable.
  const RQ::Vector3 directions[] = {{0.6f, 0.8f, 0.0f},     {0.0f, 1.0f, 0.0f},
                                    {-0.3f, -0.9f, 0.3f},   {0.1f, 0.0f, -0.99f},
                                    {0.577f, 0.577f, 0.577f}, {-1.0f, 0.0f, 0.0f}};
  for (bool precise : {false, true}) {
    for (const RQ::Vector3& d : directions) {
      RQ::Vector3 origin(12.3f, -45.6f, 1.7f);
      RQ::Vector3 direction = d;
      QuantiseShotForNetwork(origin, direction, precise);
      // The second pass starts from the first pass's output. A rounding that drifted by even one
      // step would make the shooter, who rounds before firing, differ from those who get the shot
      // over the wire.
      RQ::Vector3 again = origin;
      RQ::Vector3 againDirection = direction;
      QuantiseShotForNetwork(again, againDirection, precise);
      ExpectSameWords(again, origin, "origin");
      ExpectSameWords(againDirection, direction, "direction");

      // The launch: encode, decode as the server does, encode the rebuilt velocity again.
      BitStream first;
      // The speed is 0.7 times the length of d: (0.6, 0.8, 0) gives the velocity (0.42, 0.56, 0)
      // and so a speed of 0.7.
      WriteLaunch(first, MakeNetId(1, 148), 0x701, 255, net_avatar_test::MatrixAt(1, 2, 3),
                  d * 0.7f, MakeNetId(1, 19));
      first.SetPosition(0);
      LaunchMessage m;
      ASSERT_TRUE(ReadLaunch(first, GetBaseCompartment(), m));
      const RQ::Vector3 rebuilt = LaunchDirection(m.pitch, m.yaw);
      BitStream second;
      // Built from the decoded message alone, since a relaying server has nothing else. The matrix
      // is made again from the rebuilt direction, and the velocity is that direction times the
      // decoded speed.
      WriteLaunch(second, m.projectileId, m.type, m.tag, LaunchMatrix(rebuilt, m.position),
                  rebuilt * m.speed, m.shooterId);
      EXPECT_EQ(ThrowHex(second), ThrowHex(first));
    }
  }
  for (float speed : {0.0f, 0.01f, 1.234f, 9.99f, 10.0f}) {
    const float once = QuantiseSpeedForNetwork(speed);
    EXPECT_EQ(ThrowWord(QuantiseSpeedForNetwork(once)), ThrowWord(once)) << speed;
  }
  SetBaseCompartmentHook(nullptr);
}

// --- the session -------------------------------------------------------------------------------

constexpr uint32_t kThrowType = 0x701;

// Answers yes to both questions so that the projectile code takes its networked multiplayer paths.
// Without it the weapon side would have no services to ask.
class ThrowWeaponServices : public WeaponServices {
 public:
  bool IsMultiplayer() override { return true; }
  bool IsNetworked() override { return true; }
};

// A console's avatar with a body in the scene.
class ThrowBody final : public CGameObject {
 public:
  uint8_t GetCollisionLayer() const override { return 2; }
};

// Offers its body as the scene object, which becomes the owner of the bullets this avatar
// launches, and logs the weapon callbacks by name so a test can count them. The body is a member
// and lives exactly as long as the puppet.
class ThrowPuppet final : public AvatarPuppet {
 public:
  explicit ThrowPuppet(const NetAvatarCreateRecord& r) : AvatarPuppet(r) {}
  CGameObject* GetSceneObject() override { return &body; }
  void OnWeaponAction() override { calls.push_back("weapon action"); }
  void OnProjectileFired() override { calls.push_back("projectile fired"); }
  ThrowBody body;
};

// Owns the puppets. The avatar manager gets only raw pointers from ThrowTake and gives them back
// through ThrowRelease, which destroys the puppet.
std::vector<std::unique_ptr<ThrowPuppet>> gThrowAvatars;
NetAvatar* ThrowTake(const NetAvatarCreateRecord& r) {
  gThrowAvatars.push_back(std::make_unique<ThrowPuppet>(r));
  return gThrowAvatars.back().get();
}
// A pointer that is not in the list is ignored. The return straight after the erase matters,
// because the erase invalidates the iterator the loop would go on with.
void ThrowRelease(NetAvatar* avatar) {
  for (auto it = gThrowAvatars.begin(); it != gThrowAvatars.end(); ++it) {
    if (it->get() == avatar) {
      gThrowAvatars.erase(it);
      return;
    }
  }
}

// Gives a living avatar four ids under its owner's index. Serial 19 is the avatar itself, the id
// that the tests pass as the shooter of a launch.
AvatarAnnouncement ThrowAnnouncementOf(uint32_t owner) {
  AvatarAnnouncement a;
  a.create = true;
  a.avatarId = MakeNetId(owner, 19);
  a.infoId = MakeNetId(owner, 16);
  a.lifeId = MakeNetId(owner, 17);
  a.damageId = MakeNetId(owner, 18);
  a.team = 3;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "p%u", owner);
  return a;
}

// A message the server queued: its family, target, peers and the first code bits.
struct ThrowSent {
  uint32_t family;
  uint32_t target;
  uint32_t mask;
  // Low two bits of the first byte, or 99 for an empty message, a value no real code can have. It
  // means something only for the bullet family; in a launch these are just the first bits of its
  // payload.
  uint32_t code;
  std::vector<uint8_t> bytes;
  int bits;
};

// Builds a server session with three living avatars, one projectile type and a level of 200 by 200
// by 5. Tests feed messages straight to the handlers through Launch and ToBullet, then read what
// the server queued with Take.
class ThrowSession : public testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();  // the type records come from the GAME pool
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    PhysicsKit::CreatePhysicsWorld();
    // The services object is a member of the fixture, so TearDown has to clear this pointer before
    // the fixture is destroyed.
    SetWeaponServices(&services_);
    ProjectileManager& projectiles = ProjectileManager::Instance();
    InstallNetThrownBulletMaker(&MakeNetThrownBullet);
    projectiles.CreatePools();
    projectiles.AllocThrownTypes(1);
    type_ = projectiles.BeginThrownType(kThrowType);
    ASSERT_NE(type_, nullptr);
    type_->minThrowSpeed = 0.0f;
    type_->maxThrowSpeed = 60.0f;  // at most 1.0 a tick
    gThrowBounds = {RQ::Vector3(-100.0f, -100.0f, 0.0f), RQ::Vector3(100.0f, 100.0f, 5.0f)};
    SetBaseCompartmentHook(&ThrowBounds);
    InstallServerAvatarFactory({&ThrowTake, &ThrowRelease});
    GetSessionInfo()->SetServer();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetManagers();
    GetSessionManager().Limiter().Reset();
    ResetLaunchCounters();
    // Players 0, 1 and 2 get avatars. Index 5 stays without one, which the refusal table relies
    // on.
    for (uint32_t owner : {0u, 1u, 2u}) {
      ASSERT_TRUE(GetAvatarManager()->OnCreate(static_cast<uint8_t>(owner),
                                               ThrowAnnouncementOf(owner)));
    }
    // Creating the avatars may queue messages of its own. They are dropped here so that a test
    // starts with an empty record.
    world_.sent.clear();
  }
  void TearDown() override {
    ProjectileManager& projectiles = ProjectileManager::Instance();
    projectiles.DestroyPools();
    projectiles.ReleaseTypes();
    DestroyNetManagers();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    // Cleared only after the managers are destroyed, so the avatars they still hold can be handed
    // back through ThrowRelease.
    InstallServerAvatarFactory({});
    InstallNetThrownBulletMaker(nullptr);
    SetWeaponServices(nullptr);
    PhysicsKit::ReleasePhysicsWorld();
  }

  // The cast holds because ThrowTake, which makes every avatar in this fixture, creates only
  // ThrowPuppets. The owner must have an avatar, as the entry is not tested for null.
  ThrowPuppet& Avatar(uint32_t owner) {
    ServerAvatar* entry = GetAvatarManager()->FindByPlayerIndex(static_cast<int32_t>(owner));
    return *static_cast<ThrowPuppet*>(entry->avatar);
  }

  // A console's launch of that id, as the dispatcher hands it over; the launch's velocity is
  // (0, 0.3, 0.1) from `at`.
  void Launch(uint8_t sender, uint32_t id, uint32_t shooter, uint32_t type = kThrowType,
              const RQ::Vector3& at = RQ::Vector3(10.0f, 20.0f, 1.0f)) {
    BitStream s;
    WriteLaunch(s, id, type, 9, net_avatar_test::MatrixAt(at.x, at.y, at.z),
                RQ::Vector3(0.0f, 0.3f, 0.1f), shooter);
    // Notes the length and rewinds, since writing leaves the position at the end and the handler
    // reads from the current position.
    const int bits = s.GetPosition();
    s.SetPosition(0);
    NetWeaponFire::OnMessage(sender, &s, GetNetWeaponFire(), false);
    // Holds for refused launches as well: the handler must read the whole message before it turns
    // it down, or whatever follows in the same stream would be read from the wrong bit.
    EXPECT_EQ(s.GetPosition(), bits);
  }
  // A bullet message of a console, to whatever has the id here.
  void ToBullet(uint8_t sender, uint32_t id, const BitStream& written) {
    // Works on a copy, so the caller's message keeps its position and can be sent again.
    BitStream s = written;
    const int bits = s.GetPosition();
    s.SetPosition(0);
    // The lookup is by id alone, so a message may arrive for a bullet that has already gone. It
    // still has to be read to its end, as the next check demands.
    NetThrownBullet::OnMessage(sender, &s, LookupNetObject(id), false);
    EXPECT_EQ(s.GetPosition(), bits);
  }
  static BitStream Detonation(const RQ::Vector3& at) {
    BitStream s;
    s.WriteBits(uint32_t{NetThrownBullet::kDetonation}, NetThrownBullet::kCodeBits);
    WriteLevelCoord(at.x, s, 0);
    WriteLevelCoord(at.y, s, 1);
    WriteLevelCoord(at.z, s, 2);
    return s;
  }
  // Redirects and state reports share this layout and differ only in the code. The matrix goes out
  // as sixteen raw words, not rounded, so a test can put values such as NaN into it.
  static BitStream Flight(uint32_t code, const RQ::Matrix4& m, const RQ::Vector3& v) {
    BitStream s;
    s.WriteBits(code, NetThrownBullet::kCodeBits);
    uint32_t words[16];
    std::memcpy(words, m.m, sizeof words);
    s.WriteBlock(words);
    s.WriteVector(v);
    return s;
  }
  std::vector<ThrowSent> Take() {
    std::vector<ThrowSent> out;
    for (const SentMessage& m : world_.sent) {
      // Keeps launches and bullet messages only. Bullet messages may carry any id from the class
      // id to the last serial, and these are folded into one family so that tests need not know
      // which serial was used.
      if (m.messageId != NetWeaponFire::kClassId &&
          (m.messageId < NetThrownBullet::kClassId || m.messageId > NetThrownBullet::kLastSerial)) {
        continue;
      }
      const uint32_t family =
          m.messageId == NetWeaponFire::kClassId ? NetWeaponFire::kClassId : NetThrownBullet::kClassId;
      out.push_back({family, m.target, m.mask, m.bytes.empty() ? 99u : m.bytes[0] & 3u, m.bytes,
                     m.bits});
    }
    // Empties the whole record, including messages that were filtered out, so each call reports
    // only what was queued since the one before.
    world_.sent.clear();
    return out;
  }
  static RQ::Vector3 PositionOf(const CGameObject* o) {
    RQ::Vector3 at;
    o->GetPosition(at);
    return at;
  }

  AvatarWorld world_;
  ThrowWeaponServices services_;
  ThrownBulletType* type_ = nullptr;
};

TEST_F(ThrowSession, AConsolesLaunchFliesHereUnderItsIdAndGoesToTheOthers) {
  const uint32_t id = MakeNetId(1, 148);
  Launch(1, id, MakeNetId(1, 19));
  NetThrownBullet* copy = NetThrownBullet::Find(id);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->CreatedHere());
  EXPECT_EQ(copy->Tag(), 9u);
  // The bullet belongs to the thrower's scene object, found through the avatar id in the message,
  // not to the avatar itself.
  EXPECT_EQ(copy->GetOwner(), &Avatar(1).body);
  // Flies from the decoded place at the decoded speed along the rebuilt direction.
  EXPECT_NEAR(PositionOf(copy).y, 20.0f, 0.05f);
  RQ::Vector3 v;
  copy->GetVelocity(v);
  // The tolerances cover the rounding on the wire. The velocity (0, 0.3, 0.1) travels as two
  // angles and a speed of about 0.316, and comes back only approximately.
  EXPECT_NEAR(v.x, 0.0f, 0.01f);
  EXPECT_NEAR(v.y, 0.3f, 0.01f);
  EXPECT_NEAR(v.z, 0.1f, 0.01f);
  EXPECT_EQ(Avatar(1).Count("weapon action"), 1);
  const std::vector<ThrowSent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].family, NetWeaponFire::kClassId);
  // The sender is left out, since that console launched the projectile itself and would otherwise
  // have it twice.
  EXPECT_EQ(sent[0].mask, PeerMaskExcept(1));
  // A copy made for a message never announces itself.
  copy->Detonate();
  EXPECT_FALSE(copy->IsGone());
  EXPECT_TRUE(Take().empty());
}

// Each refusal leaves nothing launched and nothing relayed; a full pool still relays.
TEST_F(ThrowSession, ALaunchNeedsTheSendersOwnNewIdHisLivingAvatarAndAKnownType) {
  // Sets up the dead thrower. Player 2 keeps his avatar, so that row is turned down for the
  // avatar's state and not for want of one.
  Avatar(2).SetAliveFlag(false);
  Launch(1, MakeNetId(1, 200), MakeNetId(1, 19));  // a live one to clash with
  Take();
  const struct {
    const char* what;
    uint8_t sender;
    uint32_t id;
    uint32_t shooter;
    uint32_t type;
  } cases[] = {
      {"another owner's id", 1, MakeNetId(0, 150), MakeNetId(1, 19), kThrowType},
      {"the server's id", 1, MakeNetId(255, 150), MakeNetId(1, 19), kThrowType},
      {"a serial below the range", 1, MakeNetId(1, 147), MakeNetId(1, 19), kThrowType},
      {"a serial past the range", 1, MakeNetId(1, 244), MakeNetId(1, 19), kThrowType},
      {"a live id", 1, MakeNetId(1, 200), MakeNetId(1, 19), kThrowType},
      {"another's avatar as thrower", 1, MakeNetId(1, 151), MakeNetId(0, 19), kThrowType},
      {"a dead thrower", 2, MakeNetId(2, 151), MakeNetId(2, 19), kThrowType},
      {"no avatar", 5, MakeNetId(5, 151), MakeNetId(5, 19), kThrowType},
      {"a type without record", 1, MakeNetId(1, 152), MakeNetId(1, 19), 0x999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared with the count before the call and not with zero, because the bullet with serial
    // 200 stays in the pool throughout.
    const int32_t before = ProjectileManager::Instance().ThrownPool().Used();
    Launch(c.sender, c.id, c.shooter, c.type);
    EXPECT_EQ(ProjectileManager::Instance().ThrownPool().Used(), before);
    EXPECT_TRUE(Take().empty());
  }
  // The counters split the nine rows by reason: the first five fail on the id, the next three on
  // the thrower, the last on the type. The sum is also nine, so each refusal is counted once,
  // under one reason.
  EXPECT_EQ(GetLaunchCounters().foreignId, 5u);
  EXPECT_EQ(GetLaunchCounters().badShooter, 3u);
  EXPECT_EQ(GetLaunchCounters().unknownType, 1u);
}

TEST_F(ThrowSession, ConsolesHaveABudgetOfLaunchesAShareOfLiveBulletsAndAFullPoolStillRelays) {
  // Four at once, then one each half second (15 network ticks).
  for (uint32_t serial = 148; serial < 154; ++serial) Launch(1, MakeNetId(1, serial), MakeNetId(1, 19));
  // Six launches with no tick in between: four use up the burst and the last two are turned down,
  // which leaves four bullets live.
  EXPECT_EQ(NetThrownBullet::LiveOwnedBy(1), 4);
  EXPECT_EQ(GetLaunchCounters().overRate, 2u);
  // Three players share the 32 elements: 8 each at most.
  for (int i = 0; i < 15 * 8; ++i) GetSessionManager().Limiter().Tick();
  // Fifteen ticks before each launch earn it a place in the budget, so only the live share can
  // refuse. Four bullets are already flying, so serials 160 to 163 bring the count to eight and
  // 164 to 167 are refused.
  for (uint32_t serial = 160; serial < 168; ++serial) {
    for (int i = 0; i < 15; ++i) GetSessionManager().Limiter().Tick();
    Launch(1, MakeNetId(1, serial), MakeNetId(1, 19));
  }
  EXPECT_EQ(NetThrownBullet::LiveOwnedBy(1), 8);
  EXPECT_EQ(GetLaunchCounters().overLive, 4u);
  // The server's own bullets fill the pool: a launch it has no room for is still passed on.
  ProjectileManager& projectiles = ProjectileManager::Instance();
  // Fills what the console bullets left free. The loop asks the pool for its capacity, so it ends
  // with no free element whatever the pool's size.
  while (projectiles.ThrownPool().Used() < projectiles.ThrownPool().Capacity()) {
    ASSERT_NE(projectiles.Fire(kThrowType, 0, false, RQ::Vector3(1, 2, 1), RQ::Vector3(0, 1, 0),
                               0.5f, 9, 1.0f, nullptr, kProjectileNewNetworkId),
              nullptr);
  }
  Take();
  // Player 2 has no bullets and an unused budget, so the full pool is the only thing that can keep
  // his launch from flying here.
  Launch(2, MakeNetId(2, 148), MakeNetId(2, 19));
  EXPECT_EQ(NetThrownBullet::Find(MakeNetId(2, 148)), nullptr);
  const std::vector<ThrowSent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  // The others may still have room for the bullet, so they are told even though the server holds
  // no copy of it.
  EXPECT_EQ(sent[0].mask, PeerMaskExcept(2));
  EXPECT_EQ(GetLaunchCounters().notLaunched, 1u);
}

TEST_F(ThrowSession, OnlyTheOwnerSetsHisBulletOffAndAFarDetonationGoesOffWhereTheServerHasIt) {
  const struct {
    const char* what;
    uint8_t sender;
    RQ::Vector3 said;
    bool explodes;
    RQ::Vector3 where;  // where it goes off and the others are told
  } cases[] = {
      {"another console's word", 2, {10.0f, 20.0f, 1.0f}, false, {}},
      {"the owner's, near", 1, {11.0f, 21.0f, 1.0f}, true, {11.0f, 21.0f, 1.0f}},
      {"the owner's, far", 1, {30.0f, 20.0f, 1.0f}, true, {10.0f, 20.0f, 1.0f}},
  };
  // A new serial for each row, because the bullet of the first row is never set off and its id
  // stays taken.
  uint32_t serial = 148;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t id = MakeNetId(1, serial++);
    Launch(1, id, MakeNetId(1, 19));
    Take();
    NetThrownBullet* copy = NetThrownBullet::Find(id);
    ASSERT_NE(copy, nullptr);
    // The bullet is still at its launch point (10, 20, 1). The near claim is about 1.4 away and is
    // taken as said; the far one is 20 away, so the bullet goes off at the server's own place.
    ToBullet(c.sender, id, Detonation(c.said));
    EXPECT_EQ(copy->IsGone(), c.explodes);
    const std::vector<ThrowSent> sent = Take();
    if (!c.explodes) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, NetThrownBullet::kDetonation);
    EXPECT_EQ(sent[0].mask, PeerMaskExcept(1));
    BitStream s = net_avatar_test::Message({sent[0].bytes, sent[0].bits});
    // Skips the two code bits to get to the position.
    s.ReadBits(2);
    RQ::Vector3 told;
    // Bits for x, y and z. Over the level's 200 units, 13 bits give steps of about 200 / 8192 =
    // 0.024, so the tolerance of 0.05 below is about two steps.
    static constexpr int kBits[3] = {13, 13, 8};
    ASSERT_TRUE(s.ReadQuantizedVector(told, kBits, gThrowBounds.min, gThrowBounds.max));
    EXPECT_NEAR(told.x, c.where.x, 0.05f);
    EXPECT_NEAR(told.y, c.where.y, 0.05f);
    // A gone bullet hears nothing more.
    ToBullet(1, id, Detonation(c.said));
    EXPECT_TRUE(Take().empty());
  }
}

TEST_F(ThrowSession, RedirectsComeOnceFromTheOwnerAndReportsGoToTheOwnerOncePerReporter) {
  const uint32_t id = MakeNetId(1, 148);
  Launch(1, id, MakeNetId(1, 19));
  Take();
  NetThrownBullet* copy = NetThrownBullet::Find(id);
  ASSERT_NE(copy, nullptr);
  const RQ::Matrix4 m = net_avatar_test::MatrixAt(5.0f, 6.0f, 2.0f);
  const RQ::Vector3 v(0.0f, -0.5f, 0.0f);
  // Reports from 0 and 2 reach the owner once each; the owner's own and repeats go nowhere.
  for (uint8_t reporter : {0, 2, 0, 1}) ToBullet(reporter, id, Flight(NetThrownBullet::kStateReport, m, v));
  std::vector<ThrowSent> sent = Take();
  // Four reports go in and two come out: the repeat from 0 and the owner's report on his own
  // bullet are dropped.
  ASSERT_EQ(sent.size(), 2u);
  for (const ThrowSent& s : sent) {
    EXPECT_EQ(s.code, NetThrownBullet::kStateReport);
    EXPECT_EQ(s.mask, PeerMaskOf(1));
  }
  // A forged redirect changes nothing; the owner's first is applied and passed on, a second is
  // dropped.
  ToBullet(2, id, Flight(NetThrownBullet::kRedirect, m, v));
  // Only the owner may redirect a console's bullet. The refused try does not use up the single
  // redirect, as the owner's own is accepted right after it.
  EXPECT_FALSE(copy->Redirected());
  ToBullet(1, id, Flight(NetThrownBullet::kRedirect, m, v));
  EXPECT_TRUE(copy->Redirected());
  EXPECT_FLOAT_EQ(PositionOf(copy).x, 5.0f);
  ToBullet(1, id, Flight(NetThrownBullet::kRedirect, net_avatar_test::MatrixAt(1, 1, 1), v));
  // Still 5 and not 1, so the second redirect was ignored although it came from the owner.
  EXPECT_FLOAT_EQ(PositionOf(copy).x, 5.0f);
  sent = Take();
  // One message for three redirects sent: neither the forged one nor the repeat was passed on.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, NetThrownBullet::kRedirect);
  EXPECT_EQ(sent[0].mask, PeerMaskExcept(1));
}

// A server bullet: id of owner 255 beside player 0's 148; announced to all; a report redirects
// it only with more than 10.0 ticks of fuse left, the first reporter winning; a sick flight is
// void, one far off or too fast is brought back.
TEST_F(ThrowSession, TheServersBulletIsAnnouncedAndTakesTheFirstTimelyReport) {
  CProjectile* fired = ProjectileManager::Instance().Fire(
      kThrowType, 0, false, RQ::Vector3(1, 2, 1), RQ::Vector3(0, 1, 0), 0.5f, 9, 1.0f,
      &Avatar(0).body, kProjectileNewNetworkId);
  // The cast also shows that the pool is filled by the maker installed in SetUp, since a plain
  // projectile would give null here.
  auto* own = dynamic_cast<NetThrownBullet*>(fired);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->CreatedHere());
  EXPECT_EQ(own->NetId(), MakeNetId(255, 148));
  std::vector<ThrowSent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].family, NetWeaponFire::kClassId);
  // No console launched this one, so nobody is left out of the announcement.
  EXPECT_EQ(sent[0].mask, kEveryPeer);
  // Player 0's console takes 148 of its own: no clash.
  Launch(0, MakeNetId(0, 148), MakeNetId(0, 19));
  EXPECT_NE(NetThrownBullet::Find(MakeNetId(0, 148)), nullptr);
  Take();

  const float nan = std::numeric_limits<float>::quiet_NaN();
  RQ::Matrix4 sick = net_avatar_test::MatrixAt(5.0f, 6.0f, 2.0f);
  // A single NaN word is enough to void the whole report; the other fifteen are good.
  sick.m[13] = nan;
  RQ::Matrix4 far = net_avatar_test::MatrixAt(500.0f, 6.0f, 2.0f);
  far.m[0] = 3.0f;  // no rotation: the bullet keeps its own
  const RQ::Matrix4 rotationBefore = own->WorldMatrix();
  // The limit itself is refused: the fuse must be above 10.0, so 10.0 fails and 10.5 further down
  // passes.
  own->SetFuseTime(10.0f);
  ToBullet(2, own->NetId(), Flight(NetThrownBullet::kStateReport, far, RQ::Vector3(0, 1, 0)));
  EXPECT_FALSE(own->Redirected()) << "at exactly 10.0 ticks";
  own->SetFuseTime(10.5f);
  ToBullet(2, own->NetId(), Flight(NetThrownBullet::kStateReport, sick, RQ::Vector3(0, 1, 0)));
  EXPECT_FALSE(own->Redirected()) << "a matrix that is no number";
  // The third report from player 2. The two refused before it did not count as his turn, so this
  // one still takes effect.
  ToBullet(2, own->NetId(), Flight(NetThrownBullet::kStateReport, far, RQ::Vector3(0, 5.0f, 0)));
  EXPECT_TRUE(own->Redirected());
  // The reported x of 500 is pulled back to the level's edge at 100; the report is corrected, not
  // thrown away.
  EXPECT_FLOAT_EQ(PositionOf(own).x, 100.0f);
  EXPECT_FLOAT_EQ(own->WorldMatrix().m[0], rotationBefore.m[0]);
  RQ::Vector3 v;
  own->GetVelocity(v);
  // The reported 5.0 a tick is cut to the type's top speed: 60 a second times the length of a
  // tick, which is 1.0 a tick.
  EXPECT_NEAR(v.y, 60.0f * kThrownSecondsPerTick, 1e-4f);
  ToBullet(0, own->NetId(), Flight(NetThrownBullet::kStateReport, net_avatar_test::MatrixAt(1, 1, 1),
                                   RQ::Vector3(0, 0.1f, 0)));
  EXPECT_FLOAT_EQ(PositionOf(own).x, 100.0f) << "the second reporter comes too late";
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, NetThrownBullet::kRedirect);
  EXPECT_EQ(sent[0].mask, kEveryPeer);
  // Its own change after that is neither applied nor sent as a redirect.
  own->SetVelocity(RQ::Vector3(0, 0, 0.2f));
  own->GetVelocity(v);
  EXPECT_NEAR(v.y, 60.0f * kThrownSecondsPerTick, 1e-4f);
  // It goes off by itself, and every peer is told.
  own->Detonate();
  EXPECT_TRUE(own->IsGone());
  sent = Take();
  // One message since the last Take, the detonation, which also shows that the SetVelocity call
  // above sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, NetThrownBullet::kDetonation);
  EXPECT_EQ(sent[0].mask, kEveryPeer);
}

TEST_F(ThrowSession, ACopyWhoseOwnerLeftOrWhoseFuseRanOutLongAgoGoesWithoutABlast) {
  const uint32_t waits = MakeNetId(1, 148);
  const uint32_t left = MakeNetId(2, 148);
  Launch(1, waits, MakeNetId(1, 19));
  Launch(2, left, MakeNetId(2, 19));
  Take();
  NetThrownBullet* a = NetThrownBullet::Find(waits);
  NetThrownBullet* b = NetThrownBullet::Find(left);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const float fuse = a->Fuse();
  // Burns exactly the whole fuse. A copy does not explode on its own at zero, because its owner's
  // word decides when and where it goes off.
  a->Update(fuse);
  EXPECT_FALSE(a->IsGone()) << "out of fuse, it waits for its owner";
  // One tick short of the waiting time, then the last one: the copy is dropped when the ticks
  // after the fuse ran out add up to kOrphanTicks, and not before.
  a->Update(NetThrownBullet::kOrphanTicks - 1.0f);
  EXPECT_FALSE(a->IsGone());
  a->Update(1.0f);
  EXPECT_TRUE(a->IsGone());
  GetAvatarManager()->RemoveByPlayerIndex(2);
  // This bullet has not been updated before, so one tick after its owner left is enough to remove
  // it, without the long wait the other copy had.
  b->Update(1.0f);
  EXPECT_TRUE(b->IsGone());
  EXPECT_TRUE(Take().empty()) << "neither was announced as gone off";
}

TEST_F(ThrowSession, CodeThreeAndCutMessagesReadNoMoreThanTheyHave) {
  const uint32_t id = MakeNetId(1, 148);
  Launch(1, id, MakeNetId(1, 19));
  Take();
  BitStream three;
  three.WriteBits(uint32_t{NetThrownBullet::kNothing}, NetThrownBullet::kCodeBits);
  three.WriteBits(uint32_t{0x3FF}, 10);  // the next message's bits
  three.SetPosition(0);
  NetThrownBullet::OnMessage(1, &three, LookupNetObject(id), false);
  // Only the two code bits are taken. The ten bits behind them stay for whoever reads next, so a
  // message without payload cannot eat into its neighbour.
  EXPECT_EQ(three.GetPosition(), 2);
  EXPECT_FALSE(three.HasReadError());
  BitStream cut;  // a report cut short: two bytes of it
  // Room for two bytes only: 2 code bits and 14 more fill all 16, so the read runs out inside the
  // first of the sixteen matrix words.
  cut.Reset(2);
  cut.WriteBits(uint32_t{NetThrownBullet::kStateReport}, NetThrownBullet::kCodeBits);
  cut.WriteBits(uint32_t{0x3FFF}, 14);
  cut.SetPosition(0);
  NetThrownBullet::OnMessage(2, &cut, LookupNetObject(id), false);
  EXPECT_TRUE(cut.HasReadError());
  // Player 2 is not the owner, so a whole report from him would have been passed on to player 1.
  // Nothing is sent here because the message was cut.
  EXPECT_TRUE(Take().empty());
}

}  // namespace
