// The controller input of a player: the channels of its pad port become look axes, move input,
// lean and the player's operations, each frame.

#include <cmath>

#include "object/entity/csa_list.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_base.h"
#include "player/player_services.h"

namespace {

namespace Channel {
constexpr uint32_t kStrafeLeft = 0x45;
constexpr uint32_t kStrafeRight = 0x46;
constexpr uint32_t kForward = 0x47;
constexpr uint32_t kBackward = 0x48;
constexpr uint32_t kPitchUp = 0x49;
constexpr uint32_t kPitchDown = 0x4A;
constexpr uint32_t kYawLeft = 0x4B;
constexpr uint32_t kYawRight = 0x4C;
constexpr uint32_t kNextWeapon = 0x4D;
constexpr uint32_t kReload = 0x4E;
constexpr uint32_t kThrownWeapon = 0x4F;
constexpr uint32_t kFire = 0x50;
constexpr uint32_t kJump = 0x51;
constexpr uint32_t kCrouch = 0x52;
constexpr uint32_t kReloadThrown = 0x53;
constexpr uint32_t kAim = 0x54;
constexpr uint32_t kZoomIn = 0x55;
constexpr uint32_t kZoomOut = 0x56;
constexpr uint32_t kSprint = 0x57;
constexpr uint32_t kMedkit = 0x58;
constexpr uint32_t kUse = 0x59;
constexpr uint32_t kHoldAction = 0x5A;
constexpr uint32_t kFastTurn = 0x5D;
constexpr uint32_t kUseWeapon = 0x5E;
constexpr uint32_t kLeanLeft = 0x5F;
constexpr uint32_t kLeanRight = 0x60;
}  // namespace Channel

constexpr int32_t kInputUseMessage = 0xB;
constexpr int32_t kInputStanding = 2;
constexpr int32_t kInputCrouching = 1;

// Full deflection by scheme: 0.95 for the four schemes, 1.0 beyond.
float InputFullDeflection(uint32_t scheme) { return scheme < 4 ? 0.95f : 1.0f; }

}  // namespace

void CPlayerInput::Update(CPlayer* player, float ticks) {
  if (player == nullptr) return;
  const Controller& controller = Controller::Get();
  // A player without a port reads slot -1 rather than the value of kNoPort.
  const int32_t slot = m_port == kNoPort ? -1 : m_port;
  auto v = [&](uint32_t channel) -> int32_t { return controller.GetButtonValue(slot, channel); };
  // Opposite channels cancel out: 96 against 32 gives 0.5, and 128 against 0 gives 1.0.
  auto axis = [&](uint32_t plus, uint32_t minus) {
    return static_cast<float>(v(plus) - v(minus)) / 128.0f;
  };
  const uint32_t scheme = controller.Configuration();

  player->SetAiming(v(Channel::kAim) != 0 ? 0xFF : 0);
  float pitch = axis(Channel::kPitchUp, Channel::kPitchDown);
  // Positive yaw is to the left. The drift test below divides by yaw, which its 0.25 limit keeps
  // away from zero: yaw 0.5 with pitch 0.08 has a ratio of 0.16 and loses the pitch, with pitch
  // 0.1 the ratio is 0.2 and the pitch stays.
  float yaw = axis(Channel::kYawLeft, Channel::kYawRight);
  // A stick pushed sideways with a slight vertical drift turns without pitching.
  if (std::fabs(yaw) >= 0.25f && std::fabs(pitch / yaw) <= 0.17f) pitch = 0.0f;
  const float strafe = axis(Channel::kStrafeRight, Channel::kStrafeLeft);
  const float forward = axis(Channel::kForward, Channel::kBackward);
  const PlayerControlSwitches switches = GetPlayerServices().GetControlSwitches();
  // The switches act before the axes are handed on and stored, so m_pitchAxis and m_yawAxis hold
  // the inverted values.
  if (switches.invertPitch) pitch = -pitch;
  if (switches.invertYaw) yaw = -yaw;
  player->m_lookSpeed = v(Channel::kFastTurn) != 0 ? 1.8f : 1.0f;

  // In scheme 1 a move axis at half deflection or more keeps the hold time at zero, however far
  // the yaw is pushed.
  if (scheme == 1 && std::fabs(forward) >= 0.5f) {
    m_yawHoldTime = 0.0f;
  } else if (std::fabs(yaw) > InputFullDeflection(scheme)) {
    // Adds up seconds while the yaw stays beyond the limit. Only its size is tested, so a swing
    // from full left to full right goes on counting unless an update catches it in between.
    m_yawHoldTime += ticks * CPlayer::kSecondsPerTick;
  } else {
    m_yawHoldTime = 0.0f;
  }

  player->SetInputAxes(pitch, yaw);
  m_pitchAxis = pitch;
  m_yawAxis = yaw;

  if (v(Channel::kSprint) != 0) {
    player->Sprint();
  } else {
    player->StopSprint();
  }
  // The jump value is given only while standing. In another stance the jump and crouch buttons
  // both just ask for standing, and when both are pressed while standing, jump wins.
  float jump = 0.0f;
  if (player->m_stance == kInputStanding) {
    if (v(Channel::kJump) != 0) {
      jump = 1.0f;
    } else if (v(Channel::kCrouch) != 0) {
      player->ChangeStance(kInputCrouching, false);
    }
  } else if (v(Channel::kCrouch) != 0 || v(Channel::kJump) != 0) {
    player->ChangeStance(kInputStanding, false);
  }
  // The vector is not a world direction: x is forward, y is strafe to the right and z is the jump
  // request.
  player->m_moveInput = RQ::Vector3(forward, strafe, jump);
  // Unlike the look and move axes this is the raw channel difference, not divided by 128; right is
  // positive.
  player->m_leanAmount = static_cast<float>(v(Channel::kLeanRight) - v(Channel::kLeanLeft));

  if (v(Channel::kFire) != 0) player->Fire();
  if (v(Channel::kReloadThrown) != 0) player->ReloadThrownWeapon();
  if (v(Channel::kUseWeapon) != 0) player->UseWeapon();
  if (v(Channel::kZoomIn) != 0) player->ZoomIn();
  if (v(Channel::kZoomOut) != 0) player->ZoomOut();
  if (v(Channel::kReload) != 0) player->Reload();
  if (v(Channel::kNextWeapon) != 0) player->NextWeapon();
  if (v(Channel::kThrownWeapon) != 0) player->SelectThrownWeapon();

  // An offered action takes the use button for itself: the early return keeps the same press from
  // also working a mounted gun, and medkits wait until no action is offered.
  if (CSAEntry* action = player->UpdateContextAction()) {
    if (v(Channel::kUse) != 0) player->SendScriptMessage(kInputUseMessage, 0);
    // Told on every update while the action is offered, pressed or not, so the action also learns
    // that the hold button was let go.
    action->NotifyUse(player, v(Channel::kHoldAction) != 0);
    return;
  }
  const bool onGun = player->TestFlags(PlayerFlag::kOnMountedGun);
  if (v(Channel::kUse) != 0 && onGun) player->Use();
  if (v(Channel::kMedkit) != 0 && !onGun) player->UseMedkit();
}
