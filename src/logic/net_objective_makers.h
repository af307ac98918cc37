#pragma once

// The networked objectives live in the network layer above this one: in a networked session
// each objective's factory asks the maker that layer installs at start-up, and builds the
// plain object while none is installed (tools, tests without a network).

#include <cstdint>

class MPBomb;
struct MPBombData;
class ScriptObject;

struct NetObjectiveMakers {
  // A bomb target over the node and its record; takes the record, null (record freed) when
  // none could be made.
  MPBomb* (*bombTarget)(ScriptObject* node, MPBombData* data) = nullptr;
};

void InstallNetObjectiveMakers(const NetObjectiveMakers& makers);
const NetObjectiveMakers& InstalledNetObjectiveMakers();
