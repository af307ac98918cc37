#include "ai/ai_dangers.h"

AIDangerList& AIDangers_List() {
  static AIDangerList list("");
  return list;
}

void AIDangers_Reserve() { AIDangers_List().Reserve(kAIDangerCapacity); }

void AIDangers_DeleteAll() {
  AIDangerList& list = AIDangers_List();
  for (int32_t i = 0; i < list.Count(); ++i) delete list[i];
  list.Clear();
}

void AIDangers_Update(float /*dt*/) {}

bool AIDangers_GrenadeAllowed(int32_t /*team*/) { return true; }
