// The avatar body's animation selection: names composed from stance, motion, action and the
// last hit zone, hashed and played from the held weapon's set on the base and upper-body
// layers; the movement sectors and the turn on the spot.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "anim/anim_system.h"
#include "engine/name_hash.h"
#include "platform/print.h"
#include "player/character/avatar_body.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "weapons/weapon.h"

namespace kc = Kesta::Character;

namespace {

constexpr float kSelectPi = 3.14159265358979f;
// PlaySelection swaps to this hash when the held weapon's set has no clip of the composed name.
constexpr uint32_t kSelectFallback = 0x40352CF6u;
constexpr uint32_t kSelectDefaultSet = 0xB580790Cu;
constexpr uint32_t kSelectZonedSet = 0x6AEC1DBCu;
// Slower than this counts as standing, so a tiny leftover velocity does not pull the body out of
// its idle or turn clip.
constexpr float kSelectMovingSpeed = 0.0003f;
constexpr float kSelectBlendSeconds = 0.2f;
constexpr float kSelectJumpSpeed = 0.5f;
// The longest name composed below is "crouch_turn_right_45_iron_sights", 32 characters plus the
// terminator. A name cut short would hash to something else and end in the fallback clip, so check
// this size when adding longer suffixes.
constexpr size_t kSelectNameBytes = 48;

// Indexed by stance: 0 prone, 1 crouch, 2 stand, 3 dead. The bare stance numbers tested in this
// code refer to this order.
const char* const kSelectPrefix[4] = {"prone", "crouch", "stand", "dead"};

// One range of the movement direction relative to the facing, in radians, with the values
// UpdateMovementDirection copies out when that range becomes current.
struct SelectSector {
  float minimum;
  float maximum;
  // The range in which a sector stays current once chosen. It reaches about 0.031 rad past the
  // entry range at the quarter-turn borders, so a direction hovering on a border does not flip
  // between sectors.
  float keepMinimum;
  float keepMaximum;
  // A change of group makes UpdateMovementDirection select a new base clip. Standing is -1 and the
  // moving rows share 0, so going from forward to backward keeps the clip and changes just the
  // weight.
  int32_t group;
  int32_t value;
  uint8_t flag;
  float weight;
};

// Row 0 is standing: its range lies far outside any angle, so the first moving update leaves it.
// Row 2 is forward. Rows 1 and 3 are the two halves of backward, split where the angle wraps from
// pi to -pi. From row 2 a key of 1.58 stays forward (keep limit 1.602), while from standing the
// same key enters row 3.
const SelectSector kSelectSectors[4] = {
    {-10000.0f, -10000.0f, -10000.0f, -10000.0f, -1, 0, 0, 0.0f},
    {-3.1415927f, -1.5707964f, -3.1415927f, -1.5393804f, 0, 2, 1, 1.0f},
    {-1.5707964f, 1.5707964f, -1.6022123f, 1.6022123f, 0, 1, 1, 0.0f},
    {1.5707964f, 3.1415927f, 1.5393804f, 3.1415927f, 0, 2, 1, 1.0f},
};

// Appends in place and cuts what does not fit; a full buffer is left as it is. The name must
// already be terminated, since its length decides where the text goes.
void SelectAppend(char* name, size_t size, const char* text) {
  const size_t used = std::strlen(name);
  if (used + 1 >= size) return;
  std::snprintf(name + used, size - used, "%s", text);
}

// A stance outside 0 to 3 reads as standing, which keeps the table index in range.
const char* SelectPrefix(int32_t stance) {
  return stance >= 0 && stance <= 3 ? kSelectPrefix[stance] : kSelectPrefix[2];
}

float SelectWrap(float angle) { return CCharacter::WrapHeading(angle); }

// The turn of the facing for a moving sector's direction value.
float SelectDirectionAngle(int32_t value) {
  switch (value) {
    case 2: return kSelectPi;
    case 3: return -kSelectPi / 2.0f;
    case 4: return kSelectPi / 2.0f;
    default: return 0.0f;
  }
}

// Groups the zones differently from SelectHitZone: zone 5 dies as "_neck" but is hit as
// "_hit_arm_left". A zone not listed dies as "_stomach".
const char* SelectDeathZone(HitZoneIndex zone) {
  switch (zone) {
    case 0: case 1: return "_head";
    case 2: case 5: case 8: return "_neck";
    case 13: case 14: case 15: case 16: case 17: case 18: return "_leg";
    default: return "_stomach";
  }
}

const char* SelectHitZone(HitZoneIndex zone) {
  switch (zone) {
    case 2: case 9: case 12: return "_hit_chest";
    case 3: case 4: case 5: return "_hit_arm_left";
    case 6: case 7: case 8: return "_hit_arm_right";
    case 10: case 11: return "_hit_back";
    case 13: case 14: case 15: return "_hit_leg_left";
    case 16: case 17: case 18: return "_hit_leg_right";
    case 19: case 20: return "_hit_stomach";
    default: return "_hit";
  }
}

}  // namespace

// Type 0, no weapon, shares the default set, so an unarmed body still has clips. An unknown type
// yields set 0, and PlaySelection then depends on its fallback hash if the name is not found
// there.
uint32_t CAvatarBody::AnimationSetFor(uint32_t heldWeaponType) {
  switch (heldWeaponType) {
    case 0u: case 0x8F243751u: case 0x51CE3554u: return kSelectDefaultSet;
    case 0x03EAA50Au: return 0x5DD01248u;
    case 0x902BB5DEu: return 0x49B68C51u;
    case 0x985ED31Cu: return kSelectZonedSet;
    case 0xED497BEAu: return 0x4EAB4129u;
    default: return 0u;
  }
}

int32_t CAvatarBody::QuantizeTurn(float a, float b) {
  constexpr float k1 = 0.3926991f;   // 1/8 pi
  constexpr float k3 = 1.1780972f;   // 3/8 pi
  constexpr float k7 = 2.7488937f;   // 7/8 pi
  constexpr float k9 = 3.5342917f;   // 9/8 pi
  constexpr float k13 = 5.105088f;   // 13/8 pi
  constexpr float k15 = 5.8904862f;  // 15/8 pi
  float d;
  int32_t s;
  if (b > a) {
    d = b - a;
    s = d < kSelectPi ? -1 : 1;
  } else {
    d = a - b;
    s = d < kSelectPi ? 1 : -1;
  }
  // The 180 band lies inside the 90 band tested next, so it has to come first.
  if (d > k7 && d < k9) return 180 * s;
  if (d > k3 && d < k13) return 90 * s;
  // Up to an eighth of pi, 22.5 degrees, the body stays as it stands. The return at the end covers
  // the same small turn seen across the wrap, with a difference close to 2 pi.
  if (d <= k1) return 0;
  if (d < k15) return 45 * s;
  return 0;
}

// Stores the action and selects on the layer that shows it: 7, 9 and 10 on the base layer, the
// rest on the upper body. An action refused because the upper layer is busy stays in m_action, and
// the next upper selection, such as the one at the clip's end, can still take it.
void CAvatarBody::SetAction(int32_t action) {
  // A second 8 in a row is dropped. SelectUpper writes m_previousAction, and its pass after the
  // clip has ended stores another value, which lets a new 8 through.
  if (action == 8 && m_previousAction == 8) return;
  m_action = action;
  if (action == 7) GetPlayerServices().FireCharacterVoiceEvent(1, this, VoiceSet());
  if (action == 7 || action == 9 || action == 10) {
    SelectAnimation(kBaseLayer);
  } else if (m_upperBusy == 0 || action == 6 || action == 8 || m_upperInterruptible != 0) {
    SelectAnimation(kUpperBodyLayer);
  }
  m_upperInterruptible = 0;
}

// Sets just the wanted stance. m_bodyStance follows in SelectBase, which uses the difference
// between the two to choose the transition clip.
void CAvatarBody::SetPoseIndex(int32_t stance) {
  if (stance < 0 || stance > 3) return;
  m_targetStance = stance;
  SelectAnimation(kBaseLayer);
}

void CAvatarBody::SetPoseFlag(bool ironSights) {
  m_ironSights = ironSights ? 1 : 0;
  SelectAnimation(kBaseLayer);
}

// Speed and m_jump are stored even when the selection is not allowed, so a later call with the
// same value is no longer a change and selects nothing.
void CAvatarBody::SetJumping(bool on, bool allowed) {
  const uint8_t value = on ? 1 : 0;
  const bool changed = m_jump != value;
  m_jump = value;
  m_animGraph.m_speed = on ? kSelectJumpSpeed : 1.0f;
  if (!changed || m_inactive != 0 || !allowed) return;
  // Stays set until the jump ends, so each base selection in between resolves to the jump clip or
  // to no new clip.
  m_jumpRequest = value;
  m_action = on ? 9 : 10;
  SelectAnimation(kBaseLayer);
  m_upperInterruptible = 0;
}

// Runs once per spawn, guarded by m_fadedOut. Once that flag is set, UpdateAnimation stops the
// regular graph updates and waits for the fader.
void CAvatarBody::BeginInactiveFade() {
  if (m_fadedOut != 0) return;
  FadeOut(5.0f);
  if (CWeapon* weapon = HeldWeapon()) {
    if (RigidRenderNode* node = weapon->RenderNodeOf()) node->GetFader().StartFadeOut(5.0f, 0.0f);
  }
  m_fadedOut = 1;
  ApplyTransform();
}

void CAvatarBody::SelectBase(char* name, size_t size) {
  // Any new base clip replaces a running turn, so the root yaw must stop steering the heading.
  m_turning = 0;
  if (m_action == 7) {
    SelectAppend(name, size, "_death");
    // The zone suffix is added for a standing body alone: "stand_death_head", but "crouch_death".
    if (m_bodyStance == 2) SelectAppend(name, size, SelectDeathZone(m_lastHitZone));
    m_aimTask.SetEnabled(false);
    if (RenderNode* node = GetRenderNode()) node->SetSkin(0, node->SkinFlag(1), node->SkinIndex());
    m_skinShown = 0;
    SetCollisionLayer(19);
    SetRightHandHidden(true);
    DetachAtJoint("JO_object_R");
    // Set before PlaySelection runs for this same clip, which reads the flag to store the clip's
    // length in m_deathSeconds.
    m_dead = 1;
    return;
  }
  if (m_jumpRequest != 0) {
    if (m_directionValue == 0) {
      SelectAppend(name, size, "_jump");
    } else {
      // An empty name tells PlaySelection to leave the running clip alone: a body that is already
      // moving keeps its moving clip through the jump.
      name[0] = '\0';
    }
    m_action = 0;
    return;
  }
  // Landing has no clip of its own; the running one goes on until it ends or something else
  // selects.
  if (m_action == 10) {
    name[0] = '\0';
    m_action = 0;
    return;
  }
  if (m_directionValue == 0) {
    // Set by action 3, whose upper-body clip belongs to movement, so it is dropped once the body
    // stands.
    if (m_stopWhenStill != 0) {
      m_animGraph.DeactivateStateEntry(LayerMask(kUpperBodyLayer));
      m_upperBusy = 0;
    }
    if (m_turnStep == 0) {
      // The idle clip needs matching stances. Standing with crouch wanted gives "stand2crouch" and
      // moves m_bodyStance on at once, so the selection at that clip's end finds them equal and
      // gives "crouch_idle".
      if (m_ironSights == 0 || m_bodyStance != m_targetStance) {
        if (m_bodyStance == m_targetStance) {
          SelectAppend(name, size, "_idle");
        } else {
          SelectAppend(name, size, "2");
          SelectAppend(name, size, SelectPrefix(m_targetStance));
          m_bodyStance = m_targetStance;
        }
      } else {
        SelectAppend(name, size, "_idle_iron_sights");
      }
      return;
    }
    // Upright without iron sights each step has its own clip, such as "stand_turn_left_90". The
    // other poses use the 45 clip for any step, and UpdateMovementDirection measures what is left
    // once that clip has ended.
    if (m_bodyStance == 2 && m_ironSights == 0) {
      char step[24];
      std::snprintf(step, sizeof(step), "_turn%s_%d", m_turnStep < 0 ? "_left" : "_right",
                    m_turnStep < 0 ? -m_turnStep : m_turnStep);
      SelectAppend(name, size, step);
    } else {
      SelectAppend(name, size, m_turnStep > 0 ? "_turn_right_45" : "_turn_left_45");
      if (m_ironSights != 0 && m_bodyStance != 0) SelectAppend(name, size, "_iron_sights");
    }
    // From the next update on, UpdateMovementDirection turns the body by the clip's root yaw. The
    // step is used up here, so the selection at the clip's end falls back to idle.
    m_turning = 1;
    m_turnStep = 0;
    return;
  }
  if (m_stopWhenMoving != 0) {
    m_animGraph.DeactivateStateEntry(LayerMask(kUpperBodyLayer));
    m_upperBusy = 0;
    m_action = 0;
  }
  // A moving body takes the wanted heading and stance at once, with no turn or transition clip.
  // The name is rebuilt below because its prefix came from the old stance.
  m_shownHeading = m_targetHeading;
  ApplyTransform();
  m_bodyStance = m_targetStance;
  std::snprintf(name, size, "%s_mv", SelectPrefix(m_targetStance));
}

// Completes the name for the upper layer and returns true if the caller should play it. False
// means there was nothing to do, the layer was released, or the clip already went to the base
// layer.
bool CAvatarBody::SelectUpper(char* name, size_t size) {
  if (m_upperBusy == 0 && m_action == 0) return false;
  m_upperBusy = 1;
  m_stopWhenStill = 0;
  bool onBase = false;
  switch (m_action) {
    case 2:
    case 5:
      SelectAppend(name, size, "_fire");
      if (m_ironSights != 0) SelectAppend(name, size, "_iron_sights");
      // Prone, SelectBase ends this clip as soon as the body moves.
      if (m_bodyStance == 0) m_stopWhenMoving = 1;
      m_upperInterruptible = 1;
      break;
    case 3:
      SelectAppend(name, size, "_mv_wpnready");
      m_stopWhenStill = 1;
      m_upperInterruptible = 1;
      break;
    case 4:
      SelectAppend(name, size, "_reload");
      if (m_bodyStance == 0) m_stopWhenMoving = 1;
      break;
    case 6: {
      const uint32_t set = AnimationSetFor(m_heldWeaponType);
      // Zone-specific reactions are used for a standing body with one of two sets. There zone 4
      // gives "stand_hit_arm_left"; crouching it is plain "crouch_hit".
      const bool zoned = (set == kSelectDefaultSet || set == kSelectZonedSet) && m_bodyStance == 2;
      SelectAppend(name, size, zoned ? SelectHitZone(m_lastHitZone) : "_hit");
      m_animGraph.FindStateEntry(LayerMask(kBaseLayer));
      // The reaction is the base layer's: the upper layer is left free for what follows.
      m_upperBusy = 0;
      onBase = true;
      break;
    }
    case 8:
      SelectAppend(name, size, "_melee");
      break;
    default:
      // Reached with action 0 when the last upper clip has ended: the layer is released and the
      // base clip shows on the whole body again.
      m_animGraph.DeactivateStateEntry(LayerMask(kUpperBodyLayer));
      m_upperBusy = 0;
      break;
  }
  m_previousAction = m_action;
  m_action = 0;
  if (onBase) {
    PlaySelection(kBaseLayer, name);
    return false;
  }
  if (m_upperBusy != 0) m_animGraph.FindStateEntry(LayerMask(kUpperBodyLayer));
  return m_upperBusy != 0;
}

// Entry point for choosing a clip on one layer. The name starts from the current stance, not the
// wanted one, and SelectBase or SelectUpper extends or replaces it.
void CAvatarBody::SelectAnimation(int32_t layer) {
  char name[kSelectNameBytes];
  std::snprintf(name, sizeof(name), "%s", SelectPrefix(m_bodyStance));
  // An inactive body plays nothing new: a base request starts the fade-out and an upper request is
  // ignored.
  if (m_inactive != 0) {
    if (layer == kBaseLayer) BeginInactiveFade();
    return;
  }
  m_firstSelectionMade = 1;
  if (layer == kBaseLayer) {
    SelectBase(name, sizeof(name));
    PlaySelection(kBaseLayer, name);
    return;
  }
  if (SelectUpper(name, sizeof(name))) PlaySelection(kUpperBodyLayer, name);
}

// Turns a name into a hash in the held weapon's set, records the request per layer and starts it
// with a 0.2 second blend. An empty name changes nothing.
void CAvatarBody::PlaySelection(int32_t layer, const char* name) {
  if (m_inactive != 0 || name == nullptr || name[0] == '\0') return;
  const int32_t index = layer & 1;
  const uint32_t set = AnimationSetFor(m_heldWeaponType);
  uint32_t hash = Crc32String(name);
  AnimSystem* system = AnimSystem_Get();
  if (system == nullptr || !system->HasAnimation(set, hash)) hash = kSelectFallback;
  // The record holds the newest request of each layer; ApplyPendingRequests plays it once more and
  // then clears the flag.
  m_pendingFlag[index] = 1;
  m_pendingSet[index] = set;
  m_pendingAnim[index] = hash;
  m_pendingOption[index] = 0;
  // Arms OnLayerFinished again for the new clip.
  m_finishHandled[index] = 0;
  ++m_selections;
#if defined(AGFX_TEST_HOOKS)
  // Hosted games only: the off-line level load's outputs are compared line for line.
  if (GetPlayerServices().IsNetworked()) {
    const PlayerInterface* player = m_owner.get() != nullptr ? m_owner.get()->AsPlayerInterface()
                                                               : nullptr;
    PRINT_print(kPrintChannelGeneral, "AvatarBody - player %d layer %d plays %s\n",
                player != nullptr ? player->GetSlotIndex() : -1, index, name);
  }
#endif
  kc::JointMask* mask = LayerMask(index);
  m_animGraph.PlayByHash(set, hash, this, mask, kSelectBlendSeconds);
  if (index == kBaseLayer && m_dead != 0) {
    // The clip's own length: the layer may hold it inside a blend.
    AnimContextScope scope(&m_animGraph);
    PlaybackTask::TaskRef clip = system != nullptr && scope.Pushed()
                                     ? system->FindAnimation(set, hash)
                                     : PlaybackTask::TaskRef();
    // Counted down in UpdateAnimation and read through GetRemainingTime; 0 when the clip cannot be
    // found.
    m_deathSeconds = clip ? clip->GetDuration() : 0.0f;
  }
}

void CAvatarBody::ApplyPendingRequests() {
  for (int32_t layer = 0; layer < 2; ++layer) {
    if (m_pendingFlag[layer] == 0) continue;
    m_animGraph.PlayByHash(m_pendingSet[layer], m_pendingAnim[layer], this, LayerMask(layer),
                           kSelectBlendSeconds);
    m_pendingFlag[layer] = 0;
  }
}

void CAvatarBody::OnLayerFinished(kc::JointMask* mask) {
  if (m_dead != 0 || m_inactive != 0) return;
  // The layer is recognised by the address of its mask, so LayerMask has to return the same
  // objects that were handed to PlayByHash.
  const int32_t layer = mask == LayerMask(kBaseLayer) ? kBaseLayer
                        : mask == LayerMask(kUpperBodyLayer) ? kUpperBodyLayer
                                                             : -1;
  if (layer < 0 || m_finishHandled[layer] != 0) return;
  if (layer == kBaseLayer) m_turning = 0;
  SelectAnimation(layer);
  // Told on every update while stopped: a clip that stops again at once waits for the next
  // selection from elsewhere.
  m_finishHandled[layer] = 1;
}

// Runs after the graph's update, since it uses the root yaw of that update. It sorts the velocity
// into a sector, selects when movement starts or stops, brings the shown heading toward the wanted
// one and rebuilds the world matrix.
void CAvatarBody::UpdateMovementDirection() {
  CGameObject* owner = m_owner.get();
  RQ::Vector3 velocity(0.0f, 0.0f, 0.0f);
  if (owner != nullptr) owner->GetVelocity(velocity);
  // One bad component would spread through the angles into the world matrix, so the whole velocity
  // is dropped.
  if (!std::isfinite(velocity.x) || !std::isfinite(velocity.y)) velocity.Set(0.0f, 0.0f, 0.0f);
  velocity.z = 0.0f;
  m_velocity = velocity;
  const PlayerInterface* player = owner != nullptr ? owner->AsPlayerInterface() : nullptr;
  if (player != nullptr && player->GetHealth() > 0.0f) {
    const float speed = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
    if (speed >= kSelectMovingSpeed) {
      const float a = std::atan2(velocity.x, velocity.y);
      m_moveAngle = SelectWrap(a + m_shownHeading);
      // Direction of travel relative to the facing, 0 being straight ahead. At heading h forward
      // is (-sin h, cos h), so a is -h and the two cancel.
      const float key = SelectWrap(-m_shownHeading - a);
      const SelectSector& current = kSelectSectors[m_sector];
      int32_t next = m_sector;
      if (!(key >= current.keepMinimum && key <= current.keepMaximum)) {
        for (int32_t i = 0; i < 4; ++i) {
          if (key >= kSelectSectors[i].minimum && key <= kSelectSectors[i].maximum) {
            next = i;
            break;
          }
        }
      }
      const bool regroup = kSelectSectors[next].group != current.group;
      m_sector = next;
      m_directionValue = kSelectSectors[next].value;
      m_sectorFlag = kSelectSectors[next].flag;
      m_backwardWeight = kSelectSectors[next].weight;
      m_movingWeight = 1.0f;
      // The fields above are written first because SelectBase reads m_directionValue to choose
      // between the moving and the standing clips.
      if (regroup || m_firstSelectionMade == 0) SelectAnimation(kBaseLayer);
    } else {
      if (m_directionValue != 0) {
        m_directionValue = 0;
        m_sector = 0;
        m_sectorFlag = 0;
        m_backwardWeight = 0.0f;
        SelectAnimation(kBaseLayer);
      }
      m_movingWeight = 0.0f;
    }
  }
  if (m_turning == 0) {
    if (m_directionValue == 0) {
      // Measured afresh on each standing update. A step of 0 leaves the difference in place, so
      // the body may face up to 22.5 degrees away from the wanted heading.
      m_turnStep = QuantizeTurn(m_shownHeading, m_targetHeading);
      if (m_turnStep != 0) SelectAnimation(kBaseLayer);
    } else {
      m_shownHeading = m_targetHeading;
    }
  } else {
    // The graph answers the root's turn of this frame.
    m_shownHeading = SelectWrap(m_shownHeading + m_rootYaw);
  }
  ApplyTransform();
  // On the first active update after a spawn the body takes over its player's current weapon if it
  // holds none, then selects on both layers.
  if (m_firstActiveDone == 0 && m_inactive == 0) {
    m_firstActiveDone = 1;
    if (HeldWeapon() == nullptr && player != nullptr) {
      if (CWeapon* weapon = player->GetCurrentWeapon()) SetHeldWeapon(weapon);
    }
    SelectAnimation(kBaseLayer);
    SelectAnimation(kUpperBodyLayer);
  }
}

// Builds the world matrix with side, forward and up in the first three rows and the position in
// the last. Moving, forward comes from the previous update's velocity; standing, from the shown
// heading.
void CAvatarBody::ApplyTransform() {
  RQ::Matrix4 world;
  world.Identity();
  const float speed = std::sqrt(m_prevVelocity.x * m_prevVelocity.x +
                                m_prevVelocity.y * m_prevVelocity.y);
  if (m_prevSectorFlag != 0 && m_prevDirectionValue != 0 && speed > 0.0f) {
    const float fx0 = m_prevVelocity.x / speed;
    const float fy0 = m_prevVelocity.y / speed;
    // Backward travel turns the facing by pi: with velocity (0, -1) and value 2, forward becomes
    // (0, 1), so the body backs away without turning round.
    const float turn = SelectDirectionAngle(m_prevDirectionValue);
    const float c = std::cos(turn);
    const float s = std::sin(turn);
    const float fx = fx0 * c - fy0 * s;
    const float fy = fx0 * s + fy0 * c;
    // Side, forward and up = side x forward.
    world.m[0] = fy;
    world.m[1] = -fx;
    world.m[2] = 0.0f;
    world.m[4] = fx;
    world.m[5] = fy;
    world.m[6] = 0.0f;
    world.m[8] = (-fx) * 0.0f - 0.0f * fy;
    world.m[9] = 0.0f * fx - fy * 0.0f;
    world.m[10] = fy * fy + fx * fx;
  } else {
    m_heading = m_shownHeading;
    const float c = std::cos(m_shownHeading);
    const float s = std::sin(m_shownHeading);
    world.m[0] = c;
    world.m[1] = s;
    world.m[4] = -s;
    world.m[5] = c;
  }
  world.m[12] = m_position.x;
  world.m[13] = m_position.y;
  world.m[14] = m_position.z;
  SetWorldMatrix(world);
  const float target[3] = {m_aimPoint.x, m_aimPoint.y, m_aimPoint.z};
  m_aimTask.SetTarget(target);
}
