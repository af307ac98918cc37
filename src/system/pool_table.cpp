#include "system/pool_table.h"

#include <iterator>

namespace {

constexpr SoaClassCount kAiClasses[] = {{16, 160}, {32, 32},  {48, 8},   {64, 32},  {80, 48},
                                        {96, 48},  {112, 16}, {128, 16}, {144, 24}, {160, 24}};
constexpr SoaClassCount kAnimClasses[] = {{16, 144},  {32, 64},  {48, 48},  {64, 32},
                                          {80, 32},   {96, 64},  {128, 64}, {144, 96},
                                          {176, 144}, {192, 64}, {256, 400}};
constexpr SoaClassCount kGameClasses[] = {{16, 128}, {32, 256}, {48, 160}, {64, 64}, {80, 64},
                                          {96, 48},  {112, 4},  {128, 32}, {144, 16}};
constexpr SoaClassCount kGuiClasses[] = {{16, 128}, {32, 64}, {48, 8}};
constexpr SoaClassCount kPhysicsClasses[] = {
    {16, 320}, {32, 100}, {48, 64},  {64, 48},  {80, 16},  {96, 32},  {112, 40},  {128, 40},
    {144, 16}, {160, 48}, {176, 24}, {192, 4},  {208, 24}, {256, 40}, {304, 52}, {512, 32}};
constexpr SoaClassCount kRenderClasses[] = {{16, 768}, {32, 32},  {48, 96},  {64, 4},  {80, 256},
                                            {96, 256}, {112, 4},  {128, 4},  {144, 4}, {160, 4},
                                            {176, 4},  {192, 128}, {208, 8}};
constexpr SoaClassCount kSystemClasses[] = {{16, 156}, {32, 128}, {48, 64}, {64, 8}, {80, 16},
                                            {96, 2},   {112, 2},  {128, 2}, {160, 2}};

// DEBUG's configuration sets nothing: no classes, a 16-byte arena that declines everything.
constexpr SoaConfig kDebugSoa = {0, nullptr, 0};
constexpr SoaConfig kAiSoa = {160, kAiClasses, std::size(kAiClasses)};
constexpr SoaConfig kAnimSoa = {256, kAnimClasses, std::size(kAnimClasses)};
constexpr SoaConfig kGameSoa = {144, kGameClasses, std::size(kGameClasses)};
constexpr SoaConfig kGuiSoa = {48, kGuiClasses, std::size(kGuiClasses)};
constexpr SoaConfig kPhysicsSoa = {512, kPhysicsClasses, std::size(kPhysicsClasses)};
constexpr SoaConfig kRenderSoa = {208, kRenderClasses, std::size(kRenderClasses)};
constexpr SoaConfig kSystemSoa = {160, kSystemClasses, std::size(kSystemClasses)};

// The 32-bit budgets are kept where 64-bit objects fit in them. The four scaled pools take
// 11,776,000 bytes more; all pools then use 66,200,576 of the 67,108,864-byte RAM heap.
constexpr PoolDefinition kPools[kPoolCount] = {
    {"DEBUG", 16, 5'118'976, 1, &kDebugSoa, false},
    {"AI", 16, 1'024'000, 1, &kAiSoa, false},
    {"ANIM", 16, 1'024'000, 1, &kAnimSoa, false},
    {"AUDIO", 16, 5'120'000, 1, nullptr, false},
    {"GAME", 16, 30'720'000, 1, &kGameSoa, false},
    // Shared: the online library's allocation hooks land here from its own threads.
    {"GUI", 16, 51'200, 1, &kGuiSoa, true},
    // x2: the lobby client's eleven lists hold 1.14 MB of pointer-carrying hash nodes and
    // buckets, the rest of the lobby client and the game network's session 0.2 MB more, and
    // each member of the hosted game 25.8 KB (its UDP comm record and rings, its game link's
    // buffer, its net game utility, its game connection): a full game of 32 members peaks
    // near 2.2 MB, above the 32-bit budget. x2 leaves 1.9 MB spare, and 0.9 MB of the RAM
    // heap stays unused.
    {"NETWORK", 16, 2'048'000, 2, nullptr, false},
    {"NETVOL", 16, 4'096'000, 1, nullptr, false},
    // x4: the physics kit is Bullet, whose 64-bit bodies, shapes, broad-phase nodes and
    // contact manifolds peak near 970,000 bytes in a busy level (the physics tests' stress
    // case); x4 leaves more than half of the pool spare.
    {"PHYSICS", 16, 512'000, 4, &kPhysicsSoa, false},
    {"RENDER", 16, 307'200, 1, &kRenderSoa, false},
    {"SWAP", 16, 307'200, 1, nullptr, false},
    // x2: hash-table slots, file-layer records and the allocator classes' blocks are
    // pointer-carrying records, about twice their 32-bit size.
    {"SYSTEM", 16, 2'048'000, 2, &kSystemSoa, true},
    // x4: every global new lands here, and in this build that includes the standard
    // library's strings and containers, whose nodes double with 64-bit pointers.
    {"EXTERN", 16, 2'048'000, 4, nullptr, false},
};

}  // namespace

const PoolDefinition& GetPoolDefinition(uint32_t pool) { return kPools[pool % kPoolCount]; }

const char* PoolName(uint32_t pool) { return pool < kPoolCount ? kPools[pool].name : "RAM"; }
