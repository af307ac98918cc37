// The lobby's sort and list refresh against std::stable_sort for 100, 1023, 1024 and 10000
// records, and decoding and inserting the '+usr' pushes of a room of 1000 users.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "online/lobby/lobby_list.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_push.h"
#include "online/lobby/lobby_sort.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"

namespace {

// Times LobbySort, std::stable_sort and LobbyListRefresh on the same seeded random rooms, then a
// batch of text pushes dispatched into a lobby core. The benchmarks that call lobby code first run
// InstallHooks, which points the online hook table's allocation and release at malloc and free;
// the std::stable_sort one needs no hooks. Inputs are built before each timed loop, and results
// are reported as items per second.
void* Alloc(size_t size, uint32_t, uint32_t) { return malloc(size); }
bool Free(void* block) {
  free(block);
  return true;
}

void InstallHooks() {
  // The initialiser of a function-local static runs once per process, so later benchmarks keep the
  // table installed by the first.
  static const bool installed = [] {
    OnlineHookTable table{};
    table.tagOverrideAlloc = &Alloc;
    table.tagOverrideFree = &Free;
    InstallOnlineHookTable(&table);
    return true;
  }();
  (void)installed;
}

struct Room {
  int32_t users;
  int32_t ident;
};

std::vector<Room> Rooms(int64_t count) {
  // The fixed seed gives both sorts identical input for a given count. User counts fall in 0 to
  // 199, so more than 200 rooms are certain to contain ties.
  std::mt19937 random(1);
  std::vector<Room> rooms(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) rooms[static_cast<size_t>(i)] = {static_cast<int32_t>(random() % 200), static_cast<int32_t>(i)};
  return rooms;
}

// With counts of 0 to 199 the difference stays within -199 to 199 and cannot overflow; arbitrary
// 32-bit values could. Rooms with 30 and 50 users give -20.
int32_t ByUsers(void*, void*, const void* a, const void* b) {
  return static_cast<const Room*>(a)->users - static_cast<const Room*>(b)->users;
}

void BM_LobbySort(benchmark::State& state) {
  InstallHooks();
  const std::vector<Room> original = Rooms(state.range(0));
  std::vector<Room> rooms;
  for (auto _ : state) {
    // The sort works in place, so each iteration needs a fresh unsorted copy, made with the clock
    // stopped. Without it, later iterations would sort sorted data.
    state.PauseTiming();
    rooms = original;
    state.ResumeTiming();
    LobbySort(rooms.data(), static_cast<int32_t>(rooms.size()), sizeof(Room), nullptr, nullptr, ByUsers);
    benchmark::DoNotOptimize(rooms.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdStableSort(benchmark::State& state) {
  const std::vector<Room> original = Rooms(state.range(0));
  std::vector<Room> rooms;
  for (auto _ : state) {
    state.PauseTiming();
    rooms = original;
    state.ResumeTiming();
    std::stable_sort(rooms.begin(), rooms.end(), [](const Room& a, const Room& b) { return a.users < b.users; });
    benchmark::DoNotOptimize(rooms.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A refresh after one change: refilter and resort the whole list of record references.
void BM_LobbyListRefresh(benchmark::State& state) {
  InstallHooks();
  std::vector<Room> rooms = Rooms(state.range(0));
  LobbyList* list = LobbyListCreate(100, 100, 0);
  // The list gets the addresses of the vector's elements, so rooms must not be resized or
  // reassigned before LobbyListDestroy.
  for (Room& room : rooms) LobbyListAdd(list, &room);
  LobbyListSetCompare(list, nullptr, nullptr, ByUsers);
  std::mt19937 random(2);
  for (auto _ : state) {
    // The record is written directly, behind the list's back, hence the explicit mark before the
    // refresh. The random draws and the write are timed too.
    rooms[random() % rooms.size()].users = static_cast<int32_t>(random() % 200);
    LobbyListMarkChanged(list, 1);
    benchmark::DoNotOptimize(LobbyListRefresh(list));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  LobbyListDestroy(list);
}

BENCHMARK(BM_LobbySort)->Arg(100)->Arg(1023)->Arg(1024)->Arg(10000);
BENCHMARK(BM_StdStableSort)->Arg(100)->Arg(1023)->Arg(1024)->Arg(10000);
BENCHMARK(BM_LobbyListRefresh)->Arg(100)->Arg(1023)->Arg(1024)->Arg(10000);

// The '+usr' pushes of a room of 1000 users, decoded and inserted into an emptied users list.
void BM_UserPushesOfARoom(benchmark::State& state) {
  InstallHooks();
  std::vector<std::string> payloads;
  for (int i = 1; i <= 1000; ++i) {
    // Dividing by 250 keeps the last two parts of A below 256 and their pair different for each
    // user: i = 260 gives 1 and 10, i = 1000 gives 4 and 0.
    payloads.push_back("I=" + std::to_string(i) + "\nN=player" + std::to_string(i) + "\nF=B\nA=10.0." +
                       std::to_string(i / 250) + "." + std::to_string(i % 250) + "\nCL=146\nUS=clan\nT=" +
                       std::to_string(i) + "\n");
  }
  LobbyCore core;
  LobbyCoreInit(&core);
  LobbyDataCreate(&core);
  LobbyDataOpen(&core, kLobbyKindUsers, nullptr, nullptr);
  LobbyDataOpen(&core, kLobbyKindRooms, nullptr, nullptr);
  for (auto _ : state) {
    // Emptying is inside the timed region, so its cost is spread over the 1000 pushes that follow.
    LobbyDataEmpty(&core, kLobbyKindUsers);
    for (const std::string& payload : payloads) LobbyPushDispatch(&core, payload.c_str(), FourCC("+usr"), 0);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  LobbyDataDestroy(&core);
}

BENCHMARK(BM_UserPushesOfARoom);

}  // namespace
