#pragma once

// The gag actions built with the registry: the fade (nothing on a server), the message
// sender, the stop and the timed wait. Each reads its parameters once, when it is made.

#include <cstdint>

#include "object/entity/script_entity.h"

struct FlexPropList;
struct WorldEntry;

// Class name hashes.
constexpr uint32_t kActionFadeClass = 0x1A1A7647u;     // "Action_Fade"
constexpr uint32_t kActionMessageClass = 0x6EC6F9DAu;  // "Action_Message"
constexpr uint32_t kActionReturnClass = 0xD17C40A7u;   // "Action_Return"
constexpr uint32_t kActionWaitClass = 0x2DA11802u;     // "Action_Wait"
// Parameters.
constexpr uint32_t kPropGagMessageIds = 0x22747CC0u;
constexpr uint32_t kPropGagWaitSeconds = 0xE06B307Au;
// Gag times are read in seconds and held in ticks.
constexpr float kGagTicksPerSecond = 59.94f;

// Fades are drawn; the server has nothing to do.
class CGagFade : public CGagAction {
 public:
  void Run(CScriptEntity* entity, bool* continueFlag) override;
};

// One object message per id of its list, in order, each to every group of its group list
// (an empty list reaches every subscriber); the gag goes on.
class CGagSendMessages : public CGagAction {
 public:
  explicit CGagSendMessages(const WorldEntry* entry);
  void Run(CScriptEntity* entity, bool* continueFlag) override;

  const FlexPropList* m_pGroups;
  const FlexPropList* m_pMessageIds;
};

// Ends the gag where it stands, without the finished report.
class CGagStop : public CGagAction {
 public:
  void Run(CScriptEntity* entity, bool* continueFlag) override;
};

// Above 0 ticks the entity waits that long; otherwise the gag goes straight on.
class CGagWait : public CGagAction {
 public:
  explicit CGagWait(const WorldEntry* entry);
  void Run(CScriptEntity* entity, bool* continueFlag) override;

  float m_ticks;
};

// The makers of the table's built-in rows; null when there is no memory.
CGagAction* GagFade_Make(WorldEntry* entry);
CGagAction* GagSendMessages_Make(WorldEntry* entry);
CGagAction* GagStop_Make(WorldEntry* entry);
CGagAction* GagWait_Make(WorldEntry* entry);
