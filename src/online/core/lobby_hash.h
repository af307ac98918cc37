#pragma once

#include <cstdint>

// Lobby names and the hash tables that index the lobby data lists by name or by number.

// Compares names skipping blanks, control characters and bytes from 127 up, with a-z
// matching A-Z: the difference of the first differing characters, 0 when equal. A null
// name reads as empty.
int32_t LobbyNameCompare(const char* a, const char* b);
// 1 when `part` occurs in `text` under the rules of LobbyNameCompare, or when `part` is
// empty; 0 otherwise (always 0 for an empty text with a non-empty part).
int32_t LobbyNameContains(const char* text, const char* part);
// The bucket hash of a name: equal names under LobbyNameCompare hash alike.
uint32_t LobbyNameHash(const char* name);

// Names longer than this are keyed by their first kLobbyHashNameMax characters.
constexpr int kLobbyHashNameMax = 63;

struct LobbyHashNode {
  LobbyHashNode* next;
  void* value;
  bool isName;
  int32_t number;
  char name[kLobbyHashNameMax + 1];
};

struct LobbyHashBlock {
  LobbyHashBlock* next;
  int32_t count;
  // The nodes follow.
};

struct LobbyHash {
  uint32_t memGroup;
  int32_t count;
  uint32_t iterBucket;
  LobbyHashNode* iterNode;
  uint32_t bucketCount;
  LobbyHashNode** buckets;
  LobbyHashBlock* blocks;
  LobbyHashNode* freeNodes;
  int32_t (*compare)(const char* a, const char* b);
};

// What LobbyHashIterNext gives besides the value.
struct LobbyHashKey {
  bool isName;
  int32_t number;
  const char* name;  // valid until the entry is removed
};

// In the current memory group; at least 16 buckets. Null when memory is short.
LobbyHash* LobbyHashCreate(int32_t initialNodes, int32_t buckets);
void LobbyHashDestroy(LobbyHash* table);

// Add: 1, or -1 when no node can be had (a key may be added twice; finds give the newest).
int32_t LobbyHashAddName(LobbyHash* table, const char* name, void* value);
void* LobbyHashFindName(LobbyHash* table, const char* name);
// Replaces the value of an existing key; the old value, or null when the key is absent.
void* LobbyHashSetName(LobbyHash* table, const char* name, void* value);
// Removes the key; its value, or null when absent.
void* LobbyHashDelName(LobbyHash* table, const char* name);

int32_t LobbyHashAddInt(LobbyHash* table, int32_t number, void* value);
void* LobbyHashFindInt(LobbyHash* table, int32_t number);
void* LobbyHashSetInt(LobbyHash* table, int32_t number, void* value);
void* LobbyHashDelInt(LobbyHash* table, int32_t number);
// Removes the entry of exactly this key and value (a key may be held twice); 1 when found.
int32_t LobbyHashDelIntValue(LobbyHash* table, int32_t number, const void* value);
int32_t LobbyHashDelNameValue(LobbyHash* table, const char* name, const void* value);

// Removes any one entry; its value, or null when the table is empty.
void* LobbyHashPop(LobbyHash* table);
void LobbyHashClear(LobbyHash* table);
int32_t LobbyHashCount(const LobbyHash* table);

void LobbyHashIterStart(LobbyHash* table);
// The next value in bucket order, null at the end; the key into `key` when given.
void* LobbyHashIterNext(LobbyHash* table, LobbyHashKey* key);
