// The server's source of the character factory's pool settings (installed by the composition
// root) gives the game's network role; the pool sizes keep their defaults.

#include "server/app/character_pool_settings.h"

#include <gtest/gtest.h>

#include "player/character/character_hooks.h"
#include "server/data/core_game.h"

namespace {

TEST(CharacterPoolSettings, TheInstalledSourceFollowsTheCoreGamesNetworkRole) {
  CCoreGame& core = GetCoreGame();
  const uint8_t before = core.Settings().networked;
  CharacterHooks_SetPoolSettingsSource(&ServerCharacterPoolSettings);
  for (uint8_t networked : {uint8_t{1}, uint8_t{0}}) {
    core.Settings().networked = networked;
    const CharacterPoolSettings settings = CharacterHooks_PoolSettings();
    EXPECT_EQ(settings.networked, networked != 0);
    EXPECT_EQ(settings.soldierPoolSize, 0);
    EXPECT_EQ(settings.avatarBodyPoolSize, 0);
    EXPECT_EQ(settings.playerWeaponPoolSize, 0);
  }
  core.Settings().networked = 1;
  CharacterHooks_SetPoolSettingsSource(nullptr);
  EXPECT_FALSE(CharacterHooks_HasPoolSettingsSource());
  EXPECT_FALSE(CharacterHooks_PoolSettings().networked);
  core.Settings().networked = before;
}

}  // namespace
