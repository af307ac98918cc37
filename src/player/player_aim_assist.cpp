// Aim assistance: the lock target under the view, the turn back toward the aim point after the
// player moved, and the stick continuation toward an opponent. The eye's matrix stands for the
// camera (its position row and forward row): the server keeps no camera of its own.

#include <algorithm>
#include <cmath>
#include <vector>

#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "player/character/avatar_body.h"
#include "player/character/character.h"
#include "player/character/player_arms.h"
#include "player/character/soldier.h"
#include "player/context_actions.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"

namespace {

constexpr float kTraceRange = 18.0f;
constexpr float kTraceRangeMultiplayer = 100.0f;
constexpr float kTraceMinFraction = 0.00001f;
constexpr uint32_t kTraceFilter = 16388;
constexpr uint32_t kClearViewFilter = 16390;
constexpr uint32_t kAssistViewFilter = 16389;
// Squared, like the two limits below, so it is compared with squared distances without taking a
// root.
constexpr float kLookTargetRangeSq = 324.0f;  // 18 units
constexpr float kAssistRangeSq = 196.0f;      // 14 units
constexpr float kLockOffsetSq = 0.64f;        // 0.8 units from the ray
constexpr float kLockHeightMargin = 0.8f;
constexpr uint32_t kTopJoint = 0xbfed3c6au;
constexpr int32_t kEveryTeam = 3;
constexpr float kTrackNear = 1.5f;
constexpr float kTrackFull = 5.0f;
constexpr float kTrackFullEnd = 14.0f;
constexpr float kTrackFar = 18.0f;
// The cosine of about 0.08 degrees; closer than that, TurnTowardAimPoint makes no correction.
constexpr float kAlmostAligned = 0.999999f;
constexpr float kDecayPerLength = 2.3809524f;
constexpr float kStopShort = 0.03490658f;  // 2 degrees
constexpr float kTwoPi = 6.2831855f;

struct V3 {
  float x, y, z;
};
V3 Sub(const V3& a, const V3& b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Len(const V3& a) { return std::sqrt(Dot(a, a)); }
// Unchanged when zero.
V3 Unit(const V3& a) {
  const float l = Len(a);
  return l > 0.0f ? V3{a.x / l, a.y / l, a.z / l} : a;
}
// Positive when b lies counterclockwise of a seen from above, which is the direction in which yaw
// grows. The turn code takes its signs from this.
float CrossZ(const V3& a, const V3& b) { return a.x * b.y - a.y * b.x; }
V3 Horizontal(const V3& a) { return V3{a.x, a.y, 0.0f}; }
// Rounding can push the dot product of two unit vectors slightly past 1, where acos would return
// NaN.
float SafeAcos(float c) { return std::acos(std::max(-1.0f, std::min(1.0f, c))); }

// A target's position is its world position: the feet of a character, to which the aim adds
// its joint's height.
V3 PositionOf(const CGameObject* object) {
  const RQ::Vector3 p = object->WorldMatrix().Row(3);
  return V3{p.x, p.y, p.z};
}

V3 EyePosition(const RQ::Matrix4& eye) { return V3{eye.m[12], eye.m[13], eye.m[14]}; }
V3 EyeForward(const RQ::Matrix4& eye) { return V3{eye.m[4], eye.m[5], eye.m[6]}; }

// The height of a character's joint above its position; 0 without a character or the joint.
float JointHeight(CGameObject* object, uint32_t hash) {
  // Element 14 is the z of the joint matrix's translation.
  CCharacter* character = object != nullptr ? object->AsCharacter() : nullptr;
  const float* joint = character != nullptr ? character->GetJointMatrixByHash(hash) : nullptr;
  return joint != nullptr ? joint[14] : 0.0f;
}

// The owner is looked up on the root collidable, as the hit one may be a child shape. A missing
// link at any step gives null.
CGameObject* OwnerOfHit(const PhysicsKit::Collidable* hit) {
  const PhysicsKit::Collidable* root = hit != nullptr ? hit->root : nullptr;
  const PhysicsKit::Property* owner =
      root != nullptr ? root->FindProperty(PhysicsKit::kPropertyOwner) : nullptr;
  return owner != nullptr ? reinterpret_cast<CGameObject*>(owner->value) : nullptr;
}

bool CastClosest(const V3& from, const V3& to, uint32_t filter,
                 PhysicsKit::AllHitsRayCollector::Hit* hit) {
  return PhysicsKit::CastRayClosest(PhysicsKit::Vec3{from.x, from.y, from.z},
                                    PhysicsKit::Vec3{to.x, to.y, to.z}, filter, true, hit);
}

bool AnyHit(const V3& from, const V3& to, uint32_t filter) {
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  return CastClosest(from, to, filter, &hit);
}

// The turn of SetYaw: its limits or wrap, and the upright matrix.
void TurnYawBy(CPlayer& player, float angle) {
  // A limited yaw is clamped and not wrapped. The wrap takes off a single turn, enough for the
  // small angles added here: 6.4 becomes about 0.117.
  player.m_yaw += angle;
  if (player.m_yawLimited != 0) {
    player.m_yaw = std::min(player.m_yawMax, std::max(player.m_yawMin, player.m_yaw));
  } else if (player.m_yaw > kTwoPi) {
    player.m_yaw -= kTwoPi;
  } else if (player.m_yaw < -kTwoPi) {
    player.m_yaw += kTwoPi;
  }
  const float c = std::cos(player.m_yaw);
  const float s = std::sin(player.m_yaw);
  RQ::Matrix4 world = player.WorldMatrix();
  // Only the three rotation rows are replaced, so the position in the fourth row is kept. The
  // second row is the forward direction, which points along +y at yaw 0.
  const float rows[12] = {c, s, 0.0f, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  for (int i = 0; i < 12; ++i) world.m[i] = rows[i];
  player.SetWorldMatrix(world);
}

}  // namespace

// Accepts living soldiers and the living avatar bodies of other players; everything else is no
// opponent. A soldier whose health cannot be read is refused as well.
bool CPlayer::IsOpponent(CGameObject* object) const {
  if (object == nullptr) return false;
  int32_t team = 0;
  if (object->AsSoldier() != nullptr) {
    SoldierCareQueries& care = CurrentSoldierCareQueries();
    float health = 0.0f;
    float maximum = 0.0f;
    if (!care.GetHealth(object, &health, &maximum) || !(health > 0.0f)) return false;
    team = care.GetSide(object);
  } else if (CAvatarBody* body = object->AsAvatarBody()) {
    CGameObject* owner = body->GetOwner();
    PlayerInterface* player = owner != nullptr ? owner->AsPlayerInterface() : nullptr;
    if (body->IsDead() || player == nullptr || player->GetSlotIndex() == GetPlayerIndex()) {
      return false;
    }
    team = player->GetTeam();
  } else {
    return false;
  }
  const int32_t own = GetTeam();
  // A player on team 3 has everyone as an opponent, members of the same team included.
  return team != own || own == kEveryTeam;
}

// Returns the object under the view, or null. The outputs are written only as far as the trace
// gets, so on an early return they keep their earlier values; the lateral offset is set only for a
// character with a clear view.
CGameObject* CPlayer::LookTrace(float* lateralOffsetSq, float* hitDistance) {
  const V3 p = EyePosition(m_mountMatrix);
  const V3 f = EyeForward(m_mountMatrix);
  const float range = GetPlayerServices().IsMultiplayer() ? kTraceRangeMultiplayer : kTraceRange;
  const V3 ray{f.x * range, f.y * range, f.z * range};
  const V3 end{p.x + ray.x, p.y + ray.y, p.z + ray.z};
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  if (!CastClosest(p, end, kTraceFilter, &hit) || hit.fraction <= kTraceMinFraction) return nullptr;
  if (hitDistance != nullptr) *hitDistance = hit.fraction * range;
  CGameObject* object = OwnerOfHit(hit.collidable);
  if (object == nullptr) return nullptr;
  // Plain objects need no clear-view test. Outside multiplayer an avatar body that is no soldier
  // counts as one of them.
  if (object->AsSoldier() == nullptr && (m_isMultiplayer == 0 || object->AsAvatarBody() == nullptr)) {
    return object;
  }
  // Nothing may stand between the eye and a traced character.
  const float beyond = hit.fraction * range + 1.0f;
  const V3 back{p.x + f.x * beyond, p.y + f.y * beyond, p.z + f.z * beyond};
  if (AnyHit(back, p, kClearViewFilter)) return nullptr;
  float offset = 0.0f;
  const V3 rh = Horizontal(ray);
  const float rhSq = Dot(rh, rh);
  // A view almost straight up or down has no usable horizontal direction, so the offset stays 0
  // and nothing is divided by a tiny number.
  if (rhSq > 0.0001f) {
    CCharacter* character = object->AsCharacter();
    const V3 q = PositionOf(character != nullptr ? static_cast<CGameObject*>(character) : object);
    const float cross = CrossZ(Sub(q, p), rh);
    // The squared horizontal distance from the target to the line of view. With a ray of 18 along
    // y and a target 0.5 to the side, the cross product is 9 and 81 / 324 gives 0.25, inside the
    // lock limit of 0.64.
    offset = cross * cross / rhSq;
  }
  if (lateralOffsetSq != nullptr) *lateralOffsetSq = offset;
  return object;
}

// The view object is reported at any traced distance, the opponent only within 18 units of the
// eye, even though the multiplayer trace reaches 100. The opponent output is otherwise left
// unwritten, so the caller must clear it first.
void CPlayer::FindLookTargets(CGameObject** opponentOut, CGameObject** viewObjectOut) {
  CGameObject* object = LookTrace(&m_lookTraceOffset, &m_lookTraceDistance);
  if (viewObjectOut != nullptr) *viewObjectOut = object;
  if (object == nullptr) return;
  const V3 d = Sub(PositionOf(object), EyePosition(m_mountMatrix));
  if (Dot(d, d) >= kLookTargetRangeSq) return;
  if (IsOpponent(object) && opponentOut != nullptr) *opponentOut = object;
}

CGameObject* CPlayer::RunViewTrace() {
  CGameObject* opponent = nullptr;
  CGameObject* view = nullptr;
  FindLookTargets(&opponent, &view);
  // Stored even when null, so an object that has left the view is forgotten.
  m_viewObject = view;
  return opponent;
}

// Relies on the offset left by the last LookTrace, so the trace must have run for this candidate
// first. The negated comparisons also turn away NaN.
bool CPlayer::PassesLockTest(CGameObject* candidate) {
  if (candidate == nullptr || !(m_lookTraceOffset < kLockOffsetSq) || !(GetHealth() > 0.0f)) {
    return false;
  }
  RQ::Vector3 own;
  GetPosition(own);
  const V3 at = PositionOf(candidate);
  const float d = Len(Sub(at, V3{own.x, own.y, own.z}));
  // The approximate height of the view line at the candidate's distance. With the eye at 1.6, a
  // forward z of -0.1 and a distance of 8 it is 0.8; for a candidate from 0 to 1.7 the accepted
  // band is -0.8 to 2.5, so it passes.
  const float h = EyeForward(m_mountMatrix).z * d + EyePosition(m_mountMatrix).z;
  const float base = at.z;
  const float top = base + JointHeight(candidate, kTopJoint);
  return base - kLockHeightMargin < h && h < top + kLockHeightMargin;
}

// Records where the player is aiming at the locked target's distance. TurnTowardAimPoint steers
// back to this point, so it has to be computed before the movement that is to be compensated.
void CPlayer::ComputeAimPoint() {
  CGameObject* target = m_lockTarget.get();
  if (target == nullptr) {
    m_aimPointValid = 0;
    return;
  }
  RQ::Vector3 own;
  GetPosition(own);
  const V3 p{own.x, own.y, own.z};
  const float d = Len(Sub(PositionOf(target), p));
  const RQ::Vector3 y = GetForward();
  const float c = std::cos(m_pitch);
  // Forward gives the heading and the pitch is folded in: the cosine shortens the horizontal part
  // and the sine becomes the height.
  const V3 v = Unit(V3{y.x * c, y.y * c, std::sin(m_pitch)});
  m_aimPoint = RQ::Vector3(p.x + v.x * d, p.y + v.y * d, p.z + v.z * d);
  m_aimPointValid = 1;
}

// Turns yaw and pitch part of the way back to the stored aim point, each only where that brings
// the view closer to the locked target.
void CPlayer::TurnTowardAimPoint() {
  CGameObject* target = m_lockTarget.get();
  if (target == nullptr) return;
  RQ::Vector3 own;
  GetPosition(own);
  const V3 p{own.x, own.y, own.z};
  V3 a = Sub(V3{m_aimPoint.x, m_aimPoint.y, m_aimPoint.z}, p);
  const float d = Len(a);
  if (d < kTrackNear || d > kTrackFar) return;
  a = Unit(a);
  // The strength rises from 0 at 1.5 units to 1 at 5, stays full up to 14 and falls to 0 at 18.
  // Distances of 3.25 and 16 both give 0.5.
  float w = 1.0f;
  if (d < kTrackFull) {
    w = (d - kTrackNear) * 0.2857143f;
  } else if (d > kTrackFullEnd) {
    w = (kTrackFar - d) * 0.25f;
  }
  if (w < 0.00001f) return;
  const V3 h = Unit(Horizontal(a));
  const V3 t = Unit(Sub(PositionOf(target), p));
  const RQ::Vector3 fw = GetForward();
  const V3 f{fw.x, fw.y, fw.z};
  // Yaw: only toward the target's side.
  const float c = Dot(h, f);
  const V3 th = Unit(Horizontal(t));
  // The yaw is corrected only if the aim point's heading lies nearer to the target than the
  // current one; otherwise the player's own turn stands.
  if (c < kAlmostAligned && Dot(th, h) > Dot(th, f)) {
    // At weight 0.5 a 10 degree error is corrected by 5. The cosine carries no side, so the sign
    // comes from the cross product.
    float angle = SafeAcos(c) * w;
    if (CrossZ(f, h) < 0.0f) angle = -angle;
    TurnYawBy(*this, angle);
  }
  // Pitch.
  const float cp = std::cos(m_pitch);
  // Uses the aim point's heading with the player's pitch, so the angle measured against the aim
  // direction is purely vertical and the yaw error doesn't leak into it.
  const V3 v = Unit(V3{h.x * cp, h.y * cp, std::sin(m_pitch)});
  const float cv = Dot(a, v);
  // The same rule as for yaw, on heights: the pitch moves only if the view is vertically further
  // from the target than the aim point is.
  if (cv < kAlmostAligned && std::fabs(v.z - t.z) > std::fabs(a.z - t.z)) {
    float angle = SafeAcos(cv) * w;
    if (v.z > a.z) angle = -angle;
    m_pitch += angle;
    if (m_pitchLimited != 0) m_pitch = std::min(m_pitchMax, std::max(m_pitchMin, m_pitch));
  }
}

// Picks the opponent best aligned with the view and prepares the averaged input that
// ApplyAimAssist continues. A locked target is taken over directly, leaving the average and the
// decay as they were.
void CPlayer::FindAimAssistTarget() {
  if (m_lockTarget) {
    m_aimTarget = m_lockTarget.get();
    return;
  }
  const V3 eye = EyePosition(m_mountMatrix);
  const V3 forward = EyeForward(m_mountMatrix);
  RQ::Vector3 own;
  GetPosition(own);
  const V3 p{own.x, own.y, own.z};
  CGameObject* best = nullptr;
  // The cone is a cosine and serves as the starting score, so candidates outside it never win.
  // Among equal scores the first one met is kept.
  float bestCone = m_aimAssistCone;
  // Depth first, iteratively: a deep scene does not deepen the stack.
  std::vector<CGameObject*> pending;
  for (CGameObject* child = SceneRoot::Get().FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    pending.push_back(child);
  }
  // The stack is popped from the back, so siblings go in reversed to be visited in their scene
  // order; the children below are pushed the same way.
  std::reverse(pending.begin(), pending.end());
  std::vector<CGameObject*> children;
  while (!pending.empty()) {
    CGameObject* object = pending.back();
    pending.pop_back();
    if (IsOpponent(object)) {
      const V3 at = PositionOf(object);
      const V3 fromEye = Sub(at, eye);
      if (Dot(fromEye, fromEye) < kAssistRangeSq) {
        // The range is measured from the eye, but the direction runs from the player's position to
        // the candidate's.
        const float k = Dot(Unit(Sub(at, p)), forward);
        if (k > bestCone) {
          bestCone = k;
          best = object;
        }
      }
    }
    children.clear();
    for (CGameObject* child = object->FirstChild(); child != nullptr; child = child->NextSibling()) {
      children.push_back(child);
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  m_aimTarget = best;
  if (best != nullptr) {
    V3 q = PositionOf(best);
    q.z += JointHeight(best, kTopJoint);
    const uint32_t filter = m_isMultiplayer != 0 ? kClearViewFilter : kAssistViewFilter;
    // A blocked view drops the target altogether; the next best candidate is not tried.
    if (AnyHit(eye, q, filter)) m_aimTarget = nullptr;
  }
  // The average of the recent inputs that turn the way the last one did.
  const float* current = m_aimInputRing[m_aimInputIndex % 3];
  float sum[2] = {0.0f, 0.0f};
  int32_t count[2] = {0, 0};
  for (const auto& entry : m_aimInputRing) {
    for (int axis = 0; axis < 2; ++axis) {
      // Entries of the opposite sign are left out, and with no current input any nonzero entry
      // counts. For a current 0.4 with 0.2 and -0.1 before it, the average is 0.6 / 2 = 0.3.
      if (current[axis] * entry[axis] > 0.0f || (entry[axis] != 0.0f && current[axis] == 0.0f)) {
        sum[axis] += entry[axis];
        ++count[axis];
      }
    }
  }
  for (int axis = 0; axis < 2; ++axis) {
    m_aimInputAverage[axis] = count[axis] > 0 ? sum[axis] / static_cast<float>(count[axis]) : 0.0f;
  }
  // The decay is proportional to the starting length, so weak and strong inputs both fade to
  // nothing in the same time, 0.42 in the unit of dt.
  m_aimDecay = std::sqrt(m_aimInputAverage[0] * m_aimInputAverage[0] +
                         m_aimInputAverage[1] * m_aimInputAverage[1]) *
               kDecayPerLength;
}

// Stores the caller's input in the ring, then replaces it with the fading average while that still
// turns toward the target. Without a target, or when the assistance ends early, yaw and pitch stay
// as passed in.
void CPlayer::ApplyAimAssist(float* yaw, float* pitch, float dt) {
  m_aimInputIndex = (m_aimInputIndex + 1) % 3;
  m_aimInputRing[m_aimInputIndex][0] = *yaw;
  m_aimInputRing[m_aimInputIndex][1] = *pitch;
  CGameObject* target = m_aimTarget.get();
  if (target == nullptr) return;
  // Clearing the ring as well keeps old inputs out of the next average.
  const auto end = [this] {
    m_aimTarget = nullptr;
    for (auto& entry : m_aimInputRing) entry[0] = entry[1] = 0.0f;
  };
  V3 q = PositionOf(target);
  q.z += JointHeight(target, kEyeJointHash);
  const V3 d = Unit(Sub(q, EyePosition(m_mountMatrix)));
  const RQ::Vector3 fw = GetForward();
  const V3 f = Unit(V3{fw.x, fw.y, std::sin(m_pitch)});
  const float ay = m_aimInputAverage[0];
  const float ap = m_aimInputAverage[1];
  // Only the stronger axis is tested for direction; a tie goes to pitch.
  const bool horizontal = std::fabs(ay) > std::fabs(ap);
  bool toward = false;
  if (horizontal) {
    const float side = CrossZ(f, d);
    toward = ay > 0.0f ? side > 0.0f : side < 0.0f;
  } else {
    toward = ap > 0.0f ? d.z > f.z : d.z < f.z;
  }
  const float length = std::sqrt(ay * ay + ap * ap);
  float v = length - dt * m_aimDecay;
  // A zero average ends here too, since v is then 0, which protects the division by length further
  // down.
  if (!toward || !(v > 0.0f)) {
    end();
    return;
  }
  bool last = false;
  if (horizontal) {
    const V3 dh = Horizontal(d);
    const V3 fh = Horizontal(f);
    const float s = dt * ay;
    // Straight above or below, or no turn this frame: nothing to continue.
    if (Len(dh) == 0.0f || Len(fh) == 0.0f || s == 0.0f) {
      end();
      return;
    }
    // The angle left to the target, less 2 degrees, so the turn stops just short of it.
    const float g = std::max(0.0f, SafeAcos(Dot(Unit(dh), Unit(fh))) - kStopShort);
    // The larger cosine means the smaller angle: this step would pass the stopping point. With
    // 0.02 left and a step of 0.05 the length is cut to 0.4 of itself, and this is the last step.
    if (std::cos(g) > std::cos(s)) {
      v *= std::fabs(g / s);
      last = true;
    }
  }
  // One factor for both axes keeps the direction of the input. The shortened average is stored, so
  // the next call goes on fading from there.
  const float scale = v / length;
  m_aimInputAverage[0] = ay * scale;
  m_aimInputAverage[1] = ap * scale;
  *yaw = m_aimInputAverage[0];
  *pitch = m_aimInputAverage[1];
  // Runs after the outputs are written, so the final partial step still reaches the caller.
  if (last) end();
}

// Carries the eye joint from the player's space into the world with the row-vector matrix,
// translation included. Without arms or that attach point it returns false and leaves the output
// untouched.
bool CPlayer::GetHeadPosition(RQ::Vector3& out) const {
  RQ::Matrix4 point;
  if (m_arms == nullptr || !m_arms->GetAttachPoint(kEyeJointHash, point)) return false;
  const float* w = WorldMatrix().m;
  const float x = point.m[12];
  const float y = point.m[13];
  const float z = point.m[14];
  out = RQ::Vector3(x * w[0] + y * w[4] + z * w[8] + w[12], x * w[1] + y * w[5] + z * w[9] + w[13],
                    x * w[2] + y * w[6] + z * w[10] + w[14]);
  return true;
}
