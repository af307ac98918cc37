#include "player/character/csa_types.h"

namespace {

// Several types share a hash: the player treats them as one kind of action.
constexpr uint32_t kCsaTypeHashes[kCsaTypeCount] = {
    0x00000000u, 0x390e53fau, 0x85e24eb9u, 0x16654d3au, 0x85e24eb9u, 0x85e24eb9u,
    0x85e24eb9u, 0xca01d58bu, 0x85e24eb9u, 0x390e53fau, 0x3e4467b9u, 0x85e24eb9u,
    0x85e24eb9u, 0x85e24eb9u, 0x85e24eb9u, 0x363787e4u};

}  // namespace

uint32_t CsaTypeHash(int32_t type) {
  return type >= 0 && type < kCsaTypeCount ? kCsaTypeHashes[type] : 0u;
}
