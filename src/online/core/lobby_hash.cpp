/*
 * Compares and hashes lobby names, and keeps chained hash tables whose entries are keyed by a name
 * or a number. Both kinds of key share one bucket array, so lookups check the kind of each node as
 * well as its key. Nodes are carved from blocks and pass between the free list and the bucket
 * chains; the blocks go back to the allocator only when the table is destroyed. Each table carries
 * one iteration cursor, which removal keeps valid. Values are plain pointers that the table hands
 * back and never frees.
 */
#include "online/core/lobby_hash.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/online_hooks.h"

namespace {

constexpr uint32_t kLobbyHashTag = FourCC("lhsh");
constexpr uint32_t kMinimumBuckets = 16;

// Class 1 is skipped; 0 ends a name; everything else compares by its class.
constexpr std::array<uint8_t, 256> MakeNameClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c == 0) {
      classes[c] = 0;
    } else if (c <= 32 || c >= 127) {
      // Class 1 is free to mean "skipped" because character 1 is itself a control character, and
      // no compared character gets that class.
      classes[c] = 1;
    } else if (c >= 'a' && c <= 'z') {
      classes[c] = static_cast<uint8_t>(c - 'a' + 'A');
    } else {
      classes[c] = static_cast<uint8_t>(c);
    }
  }
  return classes;
}

constexpr std::array<uint8_t, 256> kNameClasses = MakeNameClasses();

// The cast keeps bytes from 128 up from becoming negative indexes where char is signed.
uint8_t ClassOf(char c) { return kNameClasses[static_cast<uint8_t>(c)]; }

const char* SkipIgnored(const char* p) {
  while (ClassOf(*p) == 1) ++p;
  return p;
}

// Cuts the name to its first 63 characters before any are skipped, so blanks count towards the
// limit. Adding and finding both go through here, which makes a long name match its own stored,
// shortened key. A null name becomes the empty key.
void CopyKey(char (&key)[kLobbyHashNameMax + 1], const char* name) {
  size_t length = 0;
  if (name != nullptr) {
    while (length < kLobbyHashNameMax && name[length] != '\0') ++length;
    std::memcpy(key, name, length);
  }
  key[length] = '\0';
}

// Callers pass the key cut by CopyKey, not the full name; hashing the full name would look in
// another bucket than the one the entry was added to.
uint32_t NameBucket(const LobbyHash* table, const char* name) {
  return (LobbyNameHash(name) & 0x7FFFFFFFu) % table->bucketCount;
}

uint32_t NumberBucket(const LobbyHash* table, int32_t number) {
  // |INT_MIN| does not fit an int32_t; the magnitude is taken in unsigned arithmetic.
  const uint32_t bits = static_cast<uint32_t>(number);
  // Numbers of opposite sign share a bucket: with 16 buckets, 5 and -5 both land in bucket 5.
  // INT_MIN gives the magnitude 0x80000000 and bucket 0.
  const uint32_t magnitude = number < 0 ? 0u - bits : bits;
  return magnitude % table->bucketCount;
}

// Gets one allocation that holds the block header and its nodes, and pushes each node onto the
// free list. The block is linked into the table so that LobbyHashDestroy can find it. On failure
// the table is unchanged.
bool AddBlock(LobbyHash* table, int32_t nodes) {
  if (nodes < 1) nodes = 1;
  const size_t size = sizeof(LobbyHashBlock) + sizeof(LobbyHashNode) * static_cast<size_t>(nodes);
  void* memory = P2PNet_MemAlloc(size, kLobbyHashTag, table->memGroup);
  if (memory == nullptr) return false;
  auto* block = static_cast<LobbyHashBlock*>(memory);
  block->next = table->blocks;
  block->count = nodes;
  table->blocks = block;
  auto* first = reinterpret_cast<LobbyHashNode*>(static_cast<uint8_t*>(memory) + sizeof(LobbyHashBlock));
  for (int32_t i = 0; i < nodes; ++i) {
    LobbyHashNode* node = new (first + i) LobbyHashNode{};
    node->next = table->freeNodes;
    table->freeNodes = node;
  }
  return true;
}

LobbyHashNode* TakeNode(LobbyHash* table) {
  // An empty free list means every node is in use, so count is the table's whole capacity and the
  // new block is about one and a half times that. An empty table without nodes gets (0 * 3 + 10) /
  // 2 = 5, and a full one of 5 gets 12 more.
  if (table->freeNodes == nullptr && !AddBlock(table, (table->count * 3 + 10) / 2)) return nullptr;
  LobbyHashNode* node = table->freeNodes;
  table->freeNodes = node->next;
  return node;
}

// New nodes go to the front of the chain, which is why a find on a key added twice gives the
// newest entry.
void Insert(LobbyHash* table, uint32_t bucket, LobbyHashNode* node) {
  node->next = table->buckets[bucket];
  table->buckets[bucket] = node;
  ++table->count;
}

// Unlinks the node behind `link` and gives it back to the free list.
void* Unlink(LobbyHash* table, LobbyHashNode** link) {
  LobbyHashNode* node = *link;
  // The cursor steps past the node before its next pointer is reused for the free list. Otherwise
  // an iteration that removes entries would wander into free nodes.
  if (table->iterNode == node) table->iterNode = node->next;
  *link = node->next;
  void* value = node->value;
  node->value = nullptr;
  node->next = table->freeNodes;
  table->freeNodes = node;
  --table->count;
  return value;
}

// Returns the pointer that leads to the node, either the bucket head or the previous node's next,
// so that Unlink can cut the node out without a second search. Null when the key is absent.
LobbyHashNode** FindNameLink(LobbyHash* table, const char* name) {
  if (table == nullptr) return nullptr;
  char key[kLobbyHashNameMax + 1];
  CopyKey(key, name);
  for (LobbyHashNode** link = &table->buckets[NameBucket(table, key)]; *link != nullptr;
       link = &(*link)->next) {
    if ((*link)->isName && table->compare((*link)->name, key) == 0) return link;
  }
  return nullptr;
}

LobbyHashNode** FindIntLink(LobbyHash* table, int32_t number) {
  if (table == nullptr) return nullptr;
  for (LobbyHashNode** link = &table->buckets[NumberBucket(table, number)]; *link != nullptr;
       link = &(*link)->next) {
    // A name node stores number 0 and may sit in the same chain, so the kind must be checked too.
    if (!(*link)->isName && (*link)->number == number) return link;
  }
  return nullptr;
}

}  // namespace

// Steps through both names, passing over skipped characters before each compare, so "Foo Bar"
// equals "foobar". A name that ends first sorts lower, because the terminator's class is 0: "a"
// against "ab" gives 0 - 66.
int32_t LobbyNameCompare(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;;) {
    a = SkipIgnored(a);
    b = SkipIgnored(b);
    const int32_t ca = ClassOf(*a);
    const int32_t cb = ClassOf(*b);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
    ++a;
    ++b;
  }
}

int32_t LobbyNameContains(const char* text, const char* part) {
  if (part == nullptr || *SkipIgnored(part) == '\0') return 1;
  if (text == nullptr) return 0;
  // Tries each compared character of the text as a start. Blanks inside a match are skipped on
  // both sides, so "gd" is found in "Big Dog".
  for (const char* start = SkipIgnored(text); *start != '\0'; start = SkipIgnored(start + 1)) {
    const char* t = start;
    const char* p = SkipIgnored(part);
    while (*p != '\0' && ClassOf(*t) == ClassOf(*p)) {
      t = SkipIgnored(t + 1);
      p = SkipIgnored(p + 1);
    }
    if (*p == '\0') return 1;
    if (*t == '\0') return 0;  // the rest of the text is shorter than the part
  }
  return 0;
}

uint32_t LobbyNameHash(const char* name) {
  uint32_t hash = 0;
  if (name == nullptr) return hash;
  for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != 0; ++p) {
    // The bytes that the name compare skips are skipped here too (127 included), so that
    // names that compare equal land in one bucket.
    if (*p <= 32 || *p >= 127) continue;
    // The mask clears the case bit, so 'a' (0x61) and 'A' (0x41) both add 0x41. It also merges
    // some unrelated characters, which only costs a shared bucket, since finds still compare the
    // names.
    hash = hash * 131u + (*p & 0x5Fu);
  }
  return hash;
}

LobbyHash* LobbyHashCreate(int32_t initialNodes, int32_t buckets) {
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(LobbyHash), kLobbyHashTag, group);
  if (memory == nullptr) return nullptr;
  auto* table = new (memory) LobbyHash{};
  table->memGroup = group;
  // The signed compare also catches zero and negative requests, so the bucket functions never
  // divide by zero.
  table->bucketCount = buckets < static_cast<int32_t>(kMinimumBuckets) ? kMinimumBuckets
                                                                         : static_cast<uint32_t>(buckets);
  table->compare = LobbyNameCompare;
  const size_t bucketBytes = sizeof(LobbyHashNode*) * table->bucketCount;
  table->buckets = static_cast<LobbyHashNode**>(P2PNet_MemAlloc(bucketBytes, kLobbyHashTag, group));
  if (table->buckets == nullptr || (initialNodes > 0 && !AddBlock(table, initialNodes))) {
    // Destroying works on the half-built table: it walks only the block list and never reads the
    // buckets, which are not cleared yet, and freeing a null bucket array does nothing.
    LobbyHashDestroy(table);
    return nullptr;
  }
  std::memset(table->buckets, 0, bucketBytes);
  return table;
}

void LobbyHashDestroy(LobbyHash* table) {
  if (table == nullptr) return;
  while (table->blocks != nullptr) {
    LobbyHashBlock* block = table->blocks;
    table->blocks = block->next;
    P2PNet_MemFree(block, kLobbyHashTag, table->memGroup);
  }
  P2PNet_MemFree(table->buckets, kLobbyHashTag, table->memGroup);
  P2PNet_MemFree(table, kLobbyHashTag, table->memGroup);
}

int32_t LobbyHashAddName(LobbyHash* table, const char* name, void* value) {
  if (table == nullptr) return -1;
  // No check for an existing key is made: a second add hides the older entry until the newer one
  // is removed.
  LobbyHashNode* node = TakeNode(table);
  if (node == nullptr) return -1;
  node->isName = true;
  node->number = 0;
  CopyKey(node->name, name);
  node->value = value;
  Insert(table, NameBucket(table, node->name), node);
  return 1;
}

void* LobbyHashFindName(LobbyHash* table, const char* name) {
  LobbyHashNode** link = FindNameLink(table, name);
  return link != nullptr ? (*link)->value : nullptr;
}

void* LobbyHashSetName(LobbyHash* table, const char* name, void* value) {
  LobbyHashNode** link = FindNameLink(table, name);
  // Null is also what comes back when the old value was null, so the result alone does not prove
  // that the key was absent.
  if (link == nullptr) return nullptr;
  void* old = (*link)->value;
  (*link)->value = value;
  return old;
}

void* LobbyHashDelName(LobbyHash* table, const char* name) {
  LobbyHashNode** link = FindNameLink(table, name);
  return link != nullptr ? Unlink(table, link) : nullptr;
}

int32_t LobbyHashAddInt(LobbyHash* table, int32_t number, void* value) {
  if (table == nullptr) return -1;
  LobbyHashNode* node = TakeNode(table);
  if (node == nullptr) return -1;
  node->isName = false;
  node->number = number;
  node->name[0] = '\0';
  node->value = value;
  Insert(table, NumberBucket(table, number), node);
  return 1;
}

void* LobbyHashFindInt(LobbyHash* table, int32_t number) {
  LobbyHashNode** link = FindIntLink(table, number);
  return link != nullptr ? (*link)->value : nullptr;
}

void* LobbyHashSetInt(LobbyHash* table, int32_t number, void* value) {
  LobbyHashNode** link = FindIntLink(table, number);
  if (link == nullptr) return nullptr;
  void* old = (*link)->value;
  (*link)->value = value;
  return old;
}

void* LobbyHashDelInt(LobbyHash* table, int32_t number) {
  LobbyHashNode** link = FindIntLink(table, number);
  return link != nullptr ? Unlink(table, link) : nullptr;
}

// Walks the whole chain instead of stopping at the first matching key, since the wanted value may
// belong to an older entry hidden behind a newer one.
int32_t LobbyHashDelIntValue(LobbyHash* table, int32_t number, const void* value) {
  if (table == nullptr) return 0;
  for (LobbyHashNode** link = &table->buckets[NumberBucket(table, number)]; *link != nullptr;
       link = &(*link)->next) {
    if (!(*link)->isName && (*link)->number == number && (*link)->value == value) {
      Unlink(table, link);
      return 1;
    }
  }
  return 0;
}

int32_t LobbyHashDelNameValue(LobbyHash* table, const char* name, const void* value) {
  if (table == nullptr) return 0;
  char key[kLobbyHashNameMax + 1];
  CopyKey(key, name);
  for (LobbyHashNode** link = &table->buckets[NameBucket(table, key)]; *link != nullptr;
       link = &(*link)->next) {
    if ((*link)->isName && (*link)->value == value && table->compare((*link)->name, key) == 0) {
      Unlink(table, link);
      return 1;
    }
  }
  return 0;
}

void* LobbyHashPop(LobbyHash* table) {
  if (table == nullptr || table->count == 0) return nullptr;
  for (uint32_t bucket = 0; bucket < table->bucketCount; ++bucket) {
    // Takes the front node of the lowest bucket in use, so the order follows the buckets and not
    // the order of adding.
    if (table->buckets[bucket] != nullptr) return Unlink(table, &table->buckets[bucket]);
  }
  return nullptr;
}

// Gives the nodes back to the free list and keeps the blocks, so refilling the table needs no new
// memory up to its former size.
void LobbyHashClear(LobbyHash* table) {
  if (table == nullptr) return;
  for (uint32_t bucket = 0; bucket < table->bucketCount; ++bucket) {
    while (table->buckets[bucket] != nullptr) Unlink(table, &table->buckets[bucket]);
  }
  table->iterBucket = 0;
  table->iterNode = nullptr;
}

int32_t LobbyHashCount(const LobbyHash* table) { return table != nullptr ? table->count : 0; }

void LobbyHashIterStart(LobbyHash* table) {
  if (table == nullptr) return;
  table->iterBucket = 0;
  table->iterNode = table->bucketCount > 0 ? table->buckets[0] : nullptr;
}

void* LobbyHashIterNext(LobbyHash* table, LobbyHashKey* key) {
  if (table == nullptr) return nullptr;
  while (table->iterNode == nullptr) {
    if (++table->iterBucket >= table->bucketCount) {
      // Holding the cursor at the end makes further calls return null again until
      // LobbyHashIterStart.
      table->iterBucket = table->bucketCount;
      return nullptr;
    }
    table->iterNode = table->buckets[table->iterBucket];
  }
  LobbyHashNode* node = table->iterNode;
  // The cursor moves on before the value is returned, so the caller may remove the entry just
  // received and carry on.
  table->iterNode = node->next;
  if (key != nullptr) {
    key->isName = node->isName;
    key->number = node->number;
    key->name = node->name;
  }
  return node->value;
}
