#pragma once

// The action stack of a soldier read back as one line per level, so that a test compares what
// a decision queued with what it should have queued and a failure shows both: the type code of
// the head, for a state action its pose, the rig's state, its target (by the name the test
// gives), looping, timed hold in ticks and leaving the rig at its end, for a locomotion action
// its path points; the followers of a level after a '+'.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ai/ai_actions.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_state_actions.h"

namespace aitrace {

inline std::string Code(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFFu);
  return s;
}

inline std::string Describe(const CAIAction& action,
                            const std::map<const CGameObject*, std::string>& names) {
  std::string line = Code(action.GetTypeCode());
  char buffer[96];
  // The carry actions of a grenade are state actions too.
  if (action.GetTypeCode() == AIActionCode::kState ||
      action.GetTypeCode() == AIActionCode::kGrenadeReturn ||
      action.GetTypeCode() == AIActionCode::kGrenadeKick) {
    const auto& state = static_cast<const CAIStateAction&>(action);
    std::snprintf(buffer, sizeof buffer, " 0x%08x in 0x%08x", state.PoseHash(), state.State());
    line += buffer;
    if (state.Target() != nullptr) {
      const auto named = names.find(state.Target());
      line += " at " + (named != names.end() ? named->second : std::string("?"));
    }
    if (state.loop != 0) line += " loop";
    if (state.timed != 0) {
      std::snprintf(buffer, sizeof buffer, " for %.2f", state.timeLeft);
      line += buffer;
    }
    if (state.leaveRigAtEnd != 0) line += " leave";
  } else if (action.GetTypeCode() == AIActionCode::kLocomotion) {
    const auto& move = static_cast<const CAILocomotionAction&>(action);
    std::snprintf(buffer, sizeof buffer, " %zu points", move.Path().size());
    line += buffer;
  } else if (action.GetTypeCode() == AIActionCode::kFireBurst) {
    const auto& burst = static_cast<const CAIFireBurstAction&>(action);
    std::snprintf(buffer, sizeof buffer, " %u rounds", burst.Rounds());
    line += buffer;
  }
  return line;
}

// One line per level: the head, then each follower after " + ".
inline std::vector<std::string> Levels(const CAIActionStack& stack,
                                       const std::map<const CGameObject*, std::string>& names = {}) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < stack.Count(); ++i) {
    std::string line;
    for (const CAIAction* a = stack.Level(i); a != nullptr; a = a->next) {
      if (!line.empty()) line += " + ";
      line += Describe(*a, names);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace aitrace
