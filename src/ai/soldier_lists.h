#pragma once

// The living computer-controlled soldiers of each side, from which the battle chatter picks
// its speakers, and the soldier voice call. The soldier spawner lists each soldier it makes
// and forgets each it removes through its hooks (installed at start-up). TODO(pending): the
// random speaker choice and the voice events come with the soldier voice events; until then
// the choice is the list's first soldier and every voice event answers -1. Main thread only.

#include <cstdint>

#include "ai/ai_pool_vector.h"

class CGameObject;

using SoldierList = AIPoolVector<CGameObject*>;

// "AlliedSoldierList" (team 1) and "AxisSoldierList" (team 2), AI pool.
SoldierList& AlliedSoldierList();
SoldierList& AxisSoldierList();
// The list of a team, or null for any other.
SoldierList* SoldierListOfTeam(int32_t team);

// The soldier joins the list of its team (1 Allied, 2 Axis; the team the spawner gave it);
// another team lists nothing. Always true.
bool SoldierLists_Add(CGameObject* soldier, int32_t team);
// The soldier leaves its team's list when it is there.
void SoldierLists_Remove(CGameObject* soldier, int32_t team);
void SoldierLists_Clear();

// A speaker of the team's list; null for another team or an empty list.
CGameObject* PickRandomSoldier(uint32_t team);

// The soldier speaks the voice event in its voice set: the sound handle, or -1.
int32_t SoldierVoiceEvent_Fire(uint32_t eventId, CGameObject* soldier, uint32_t voiceSetHash);
// The same in the soldier's own voice set (none for a game object that is no soldier).
int32_t SoldierVoiceEvent_Say(uint32_t eventId, CGameObject* soldier);

// The soldier spawner's two list hooks.
void SoldierLists_OnSpawned(CGameObject* soldier, int32_t team);
void SoldierLists_OnRemoved(CGameObject* soldier, int32_t team);
// The soldier of the team's list at the index, in list order; null past its end.
CGameObject* SoldierLists_At(int32_t team, int32_t index);
