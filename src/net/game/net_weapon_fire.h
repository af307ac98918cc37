#pragma once

// The launch of a thrown projectile (family 10, on NetWeaponFire) and the rounding of a
// networked shot to what the wire carries. The machine that throws announces the launch once;
// every other machine launches a copy under the same net id, and the server passes a console's
// launch on to the other consoles.
//
// Launch message, in order: the projectile's net id; its type (32 bits); the tag (32 bits); the
// launch position, each axis clamped into the base compartment's bounds and quantised over them
// (x, y 13 bits, z 8 bits; [0, 1] without a base compartment); pitch in 8 bits over
// [-pi/2, pi/2]; yaw in 9 bits over [-pi, pi]; the speed in 16 bits over [0, 10]; the
// shooter's avatar net id. With speed |v| and d = v / |v| (v itself when |v| = 0):
// pitch = asin(-d.z), yaw = atan2(d.x, d.y); the receiver rebuilds
// d = (sin yaw cos pitch, cos yaw cos pitch, -sin pitch).

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

class BitStream;
struct NetLevelBounds;

constexpr float kLaunchPitchMax = 1.5707964f;
constexpr float kLaunchYawMax = 3.1415927f;
constexpr float kLaunchSpeedMax = 10.0f;
constexpr int kLaunchPitchBits = 8;
constexpr int kLaunchYawBits = 9;
constexpr int kLaunchSpeedBits = 16;
constexpr int kShotPrecisePitchBits = 11;
constexpr int kShotPreciseYawBits = 12;

// A console's live bullets: never more than this, nor more than its share of the pool.
constexpr int32_t kLaunchLivePerPlayer = 8;

struct LaunchMessage {
  uint32_t projectileId = 0;
  uint32_t type = 0;
  uint32_t tag = 0;
  RQ::Vector3 position;
  float pitch = 0.0f;
  float yaw = 0.0f;
  float speed = 0.0f;
  uint32_t shooterId = 0;
};

// The angles of a velocity as the launch sends them (pitch, yaw; asin's argument clamped to
// [-1, 1], so that a component a rounding puts past 1 gives no NaN) and its length.
void LaunchAngles(const RQ::Vector3& velocity, float& pitch, float& yaw, float& speed);
// The direction the receiver rebuilds from the two angles.
RQ::Vector3 LaunchDirection(float pitch, float yaw);
// Axes (d.y, -d.x, 0), d and their cross product; the position in row 3.
RQ::Matrix4 LaunchMatrix(const RQ::Vector3& d, const RQ::Vector3& position);

void WriteLaunch(BitStream& s, uint32_t projectileId, uint32_t type, uint32_t tag,
                 const RQ::Matrix4& matrix, const RQ::Vector3& velocity, uint32_t shooterId);
// False when the stream ended; positions decode over the bounds, or [0, 1] for none.
bool ReadLaunch(BitStream& s, const NetLevelBounds* bounds, LaunchMessage& out);

// What the weapon code does to a networked shot: origin and direction (pitch 8 bits and yaw 9,
// or 11 and 12 when precise) and a projectile's speed become what their encodings decode to.
void QuantiseShotForNetwork(RQ::Vector3& origin, RQ::Vector3& direction, bool precise);
float QuantiseSpeedForNetwork(float speed);

// What the launch handler refused, by reason (tests and the operator's counters).
struct LaunchCounters {
  uint32_t relayed = 0;
  uint32_t foreignId = 0;     // the id's owner is not the sender, its serial out of range, or live
  uint32_t badShooter = 0;    // not the sender's own living avatar
  uint32_t unknownType = 0;   // a type without thrown record
  uint32_t overRate = 0;      // past the console's launch budget
  uint32_t overLive = 0;      // the console has its share of live bullets
  uint32_t notLaunched = 0;   // the pool gave nothing; still relayed
};
const LaunchCounters& GetLaunchCounters();
void ResetLaunchCounters();
