/*
 * Answers where the player is, which way he faces and what he is called from his game object,
 * which must not be null; a null name becomes an empty string.
 */
#include "player/player_interface.h"

#include "object/scene/game_object.h"

RQ::Vector3 PlayerInterface::GetPlayerPosition() const {
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  GetPlayerObject()->GetPosition(position);
  return position;
}

RQ::Vector3 PlayerInterface::GetPlayerForward() const {
  const RQ::Matrix4& world = GetPlayerObject()->WorldMatrix();
  return RQ::Vector3(world.m[4], world.m[5], world.m[6]);
}

const char* PlayerInterface::GetPlayerName() const {
  const char* name = GetPlayerObject()->GetName();
  return name != nullptr ? name : "";
}
