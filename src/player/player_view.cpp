// The player's first-person view, placed after physics: the eye from the arms' view joint, the
// pitch, the weapon kick and the lean; the camera, the arms and the weapon in the right hand.
// A part the player lacks (arms, joint, camera, weapon) is skipped, never read.

#include <cmath>

#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"

namespace {

constexpr uint32_t kViewJoint = 0x9535D2CAu;
constexpr uint32_t kViewRootJoint = 0x0108EDC3u;  // "character_root"
constexpr uint32_t kViewHandJoint = 0xB248F0F5u;  // "JO_object_R"
constexpr uint32_t kViewMovingFlags = PlayerFlag::kLookInput | PlayerFlag::kStrafing |
                                      PlayerFlag::kWalking | PlayerFlag::kRunning;
constexpr float kViewLeanKeep = 0.75f;
constexpr float kViewLeanEnd = 0.001f;

RQ::Matrix4 ViewPitchOnly(float pitch, const RQ::Vector3& position) {
  RQ::Matrix4 out;
  RQ::Matrix4::MakeRotationX(pitch, out);
  out.m[12] = position.x;
  out.m[13] = position.y;
  out.m[14] = position.z;
  return out;
}

}  // namespace

bool CPlayer::GetArmsJoint(uint32_t hash, RQ::Matrix4& out) {
  if (m_arms == nullptr) return false;
  const float* joint = m_arms->GetJointMatrixByHash(hash);
  if (joint == nullptr) return false;
  out.Set(joint);
  return true;
}

// A joint of the arms; the identity at the player's origin without arms or joint.
RQ::Matrix4 CPlayer::ViewJointOrIdentity(uint32_t hash) {
  RQ::Matrix4 out;
  out.Identity();
  RQ::Matrix4 joint;
  if (GetArmsJoint(hash, joint)) out = joint;
  return out;
}

void CPlayer::PlaceView(uint32_t viewMode) {
  const RQ::Matrix4 v = ViewJointOrIdentity(kViewJoint);
  const RQ::Vector3 eye(v.m[12], v.m[13], v.m[14]);
  RQ::Matrix4 e = v;
  RQ::Matrix4 b;
  if (viewMode == 0) {
    const float dt = m_lastDt * kSecondsPerTick;
    const float addV = m_weaponKickVAdd;
    const float addH = m_weaponKickHAdd;
    UpdateWeaponKick(dt);
    m_weaponKickV += addV;
    m_weaponKickH += addH;

    RQ::Matrix4 r;
    RQ::Matrix4::MakeRotationY(m_weaponKickH, e);
    RQ::Matrix4::MakeRotationX(m_weaponKickV, r);
    RQ::Matrix4::Product(e, r, e);
    RQ::Matrix4::MakeRotationX(m_pitch, r);
    RQ::Matrix4::Product(e, r, e);
    RQ::Matrix4::Product(e, v, e);

    if ((m_flags & PlayerFlag::kAimHeld) != 0) {
      const bool thrown = m_currentWeapon != nullptr && m_currentWeapon == m_weaponSlot3;
      if (m_moveCodeDelay > 0.0f || thrown) {
        m_leanAmount = 0.0f;
        m_leanHeight = 0.0f;
      } else {
        m_leanAmount = kViewLeanKeep * m_leanAmountPrev + 0.25f * m_leanAmount;
        m_leanHeight = kViewLeanKeep * m_leanHeightPrev + 0.25f * m_leanHeight;
      }
      ApplyLeanOffset(e);
      RQ::Matrix4::Product(e, WorldMatrix(), m_mountMatrix);
      if (!ChangeStance(m_stance, false)) {
        // The leaned capsule is blocked: last frame's lean back, a little less while moving.
        m_leanAmount = (m_flags & kViewMovingFlags) == 0 ? m_leanAmountPrev
                                                         : kViewLeanKeep * m_leanAmountPrev;
        m_leanHeight = m_leanHeightPrev;
        e = ViewPitchOnly(m_pitch, eye);
        ApplyLeanOffset(e);
        RQ::Matrix4::Product(e, WorldMatrix(), m_mountMatrix);
        ChangeStance(m_stance, false);
      }
    } else {
      if (m_leanAmountPrev == 0.0f && m_leanHeightPrev == 0.0f) {
        m_leanAmount = 0.0f;
        m_leanHeight = 0.0f;
      } else {
        m_leanAmount = kViewLeanKeep * m_leanAmountPrev + 0.25f * m_leanAmount;
        m_leanHeight = kViewLeanKeep * m_leanHeightPrev + 0.25f * m_leanHeight;
        ApplyLeanOffset(e);
        // Both sides fade: a left lean is negative, so its magnitude is what ends it.
        if (std::fabs(m_leanAmount) < kViewLeanEnd) m_leanAmount = 0.0f;
        if (std::fabs(m_leanHeight) < kViewLeanEnd) m_leanHeight = 0.0f;
      }
      RQ::Matrix4::Product(e, WorldMatrix(), m_mountMatrix);
    }
    m_leanAmountPrev = m_leanAmount;
    m_leanHeightPrev = m_leanHeight;

    // The arms are placed so that their view joint lands on the eye.
    b = e;
    for (int k = 0; k < 3; ++k) {
      b.m[12 + k] -= eye.x * e.m[0 + k] + eye.y * e.m[4 + k] + eye.z * e.m[8 + k];
    }
  } else {
    b = ViewJointOrIdentity(kViewRootJoint);
    if (viewMode == 1 && (m_flags & PlayerFlag::kAimingDownSights) != 0) {
      const RQ::Matrix4 g = ViewJointOrIdentity(kViewHandJoint);
      e = g;
      e.m[12] = g.m[12] + 0.65f * m_gunAimX;
      e.m[13] = g.m[13] - 0.75f;
      e.m[14] = g.m[14] + 0.55f * (0.25f * g.At(2, 2) - 0.75f * g.At(1, 2)) - 0.15f * m_gunAimY;
    }
  }

  if (CGameObject* camera = GetCamera()) {
    if (camera->Parent() == this) {
      RQ::Matrix4::Product(e, LocalMatrix(), m_mountMatrix);
      camera->SetLocalMatrix(e);
    } else if (m_paused != 0) {
      PlaceScriptedCamera();
    }
  }
  if (m_arms != nullptr) {
    m_arms->SetLocalMatrix(b);
    RQ::Matrix4 hand;
    if (m_arms->GetAttachPoint(kViewHandJoint, hand)) b = hand;
  }
  if (m_currentWeapon != nullptr) m_currentWeapon->SetLocalMatrix(b);
}

void CPlayer::PlaceScriptedCamera() {
  PlayerServices& services = GetPlayerServices();
  CGameObject* camera = GetCamera();
  if (camera != nullptr) {
    RQ::Matrix4 node;
    if (services.FindCameraAttachNode(m_pauseValue, &node)) camera->SetWorldMatrix(node);
  }
  m_fieldOfView = 30.0f;
  if (camera != nullptr) services.SetCameraDefaultNearPlane(camera);
  m_resetInput = 1;
}
