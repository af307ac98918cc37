#pragma once

// The living computer-controlled soldiers of each side, from which the battle chatter picks
// its speakers. The soldier spawner lists each soldier it makes and forgets each it removes
// through its hooks (installed at start-up); a listed soldier that is destroyed (a cull, the
// level's end) leaves its list by itself, so that no list ever holds a freed soldier. Main
// thread only.

#include <cstdint>

#include "ai/ai_pool_vector.h"
#include "ai/soldier_voice.h"

class CGameObject;

using SoldierList = AIPoolVector<CGameObject*>;

// "AlliedSoldierList" (team 1) and "AxisSoldierList" (team 2), AI pool.
SoldierList& AlliedSoldierList();
SoldierList& AxisSoldierList();
// The list of a team, or null for any other.
SoldierList* SoldierListOfTeam(int32_t team);

// The soldier joins the list of its team (1 Allied, 2 Axis; the team the spawner gave it);
// another team lists nothing. A side's 33rd soldier grows its list. Always true.
bool SoldierLists_Add(CGameObject* soldier, int32_t team);
// The soldier leaves the lists: the team's, and the other side's too (its team may have
// changed since it was listed).
void SoldierLists_Remove(CGameObject* soldier, int32_t team);
// Both lists empty; their storage stays.
void SoldierLists_Clear();
// Both lists empty and their storage freed.
void SoldierLists_Release();
// The soldiers watched for their destruction: one for each listed soldier.
int32_t SoldierLists_WatchCount();

// A speaker of the team's list, drawn uniformly over the whole list (a list of one gives its
// soldier without a draw); null for another team or an empty list.
CGameObject* PickRandomSoldier(uint32_t team);

// The soldier spawner's two list hooks.
void SoldierLists_OnSpawned(CGameObject* soldier, int32_t team);
void SoldierLists_OnRemoved(CGameObject* soldier, int32_t team);
// The soldier of the team's list at the index, in list order; null past its end.
CGameObject* SoldierLists_At(int32_t team, int32_t index);
