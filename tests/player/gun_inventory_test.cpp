// The player's weapon inventory, loadout and switching on real weapon objects, scripts, banks,
// pools and the Bullet world: the look-ups, the capacity, the slots, the loadout, replacements
// and pickup swaps; the next-weapon and thrown-weapon rules from every slot; whole switches
// through the player's states and the guns' scripts, played out by animation steps, with the
// switches that death, a charge or an activation cut short; and ten lives that leave every
// pool as they found it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gun_world.h"
#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "player/player_tuning.h"
#include "object/entity/csa_list.h"
#include "object/props/static_object_types.h"
#include "object/spawning/spawned_objects.h"

namespace {

using gunworld::StateOf;

// Works one player's inventory inside a gunworld world: a test builds the inventory with GiveThree
// or the setters, attaches the player's states with Bind, asks for a change and steps time with
// RunSwitch until the switch state is left. Active and Switch read the outcome from states_, which
// is null until Bind. Bind takes up whichever gun is in hand at that moment, so the order of
// holding and binding matters. Row tests that bind states share one player, so a row ends by
// clearing the inventory, dropping states_ and flushing the deferred releases before the next one
// builds again.
class GunInventoryTest : public gunworld::World {
 protected:
  // Slot 1 in hand (equipped), slot 2, and slot 3 with the grenade's clip.
  void GiveThree(int16_t grenadeClip) {
    // The arms come first because the weapon equipped on the next line is parented to them and
    // hands them its script. The rifle's true puts it in the hands; the sidearm's false leaves it
    // listed but hidden.
    Arms();
    player().SetPrimaryWeapon(gunworld::kRifle, 30, true);
    player().SetPrimaryWeapon(gunworld::kSidearm, 30, false);
    player().SetGrenadeWeapon(gunworld::kGrenade, 3);
    // The clip is overwritten after the grenade was given and the reserve is left alone. With 0
    // the slot is still filled but its clip is empty, which is the case the next-weapon and
    // thrown-weapon rows need.
    player().m_weaponSlot3->Weapon()->SetClip(grenadeClip);
  }
  // The player's states, bound to it, with the gun in hand taken up.
  void Bind() {
    // Replaces any earlier set of states. The activation message carries the player's own address
    // as its argument, and sending the same message again later is one of the ways a running
    // switch is cut short.
    states_ = std::make_unique<gunworld::States>(&player());
    player().SendScriptMessage(PlayerStateEvent::kActivate, reinterpret_cast<uintptr_t>(&player()));
  }
  // In hand as an exchange leaves it: shown, the arms' notices reaching its script.
  void Hold(CPlayerWeapon* weapon) {
    // The old weapon is hidden before the current pointer moves, as afterwards m_currentWeapon no
    // longer leads to it. The weapon passed in and the player's arms must both exist, since they
    // are used without a check.
    if (CPlayerWeapon* before = player().m_currentWeapon) before->SetShown(false);
    player().SetCurrentWeapon(weapon);
    weapon->SetShown(true);
    player().m_arms->SetScriptHolder(weapon->Script());
  }
  // Answers 0 before Bind, so it may be called at any time. Switch has no such check and needs the
  // states to be bound.
  uint32_t Active() { return states_ != nullptr ? states_->Active() : 0; }
  SwitchWeaponState& Switch() { return states_->state.m_switchWeapon; }
  void TearDown() override {
    if (states_ != nullptr) {
      // The weapons go while the states bound to the player still exist, then the states, and the
      // world last. The row loops below keep the same order.
      player().ClearInventory();
      states_.reset();
    }
    World::TearDown();
  }
  // Until the switch ends, or the ticks run out.
  void RunSwitch(int32_t limit = 240) {
    // Steps a single tick at a time, so it stops on the tick in which the state changes. Without a
    // running switch it returns at once, and a switch that never ends costs the limit and is left
    // to the caller's checks.
    for (int32_t t = 0; t < limit && Active() == kSwitchWeaponStateId; ++t) Run(1);
  }

  std::unique_ptr<gunworld::States> states_;
};

TEST_F(GunInventoryTest, LookUpsAddingAndTheCapacityOfFour) {
  CPlayerWeapon* a = player().AddWeapon(gunworld::kRifle, 10);
  CPlayerWeapon* b = player().AddWeapon(gunworld::kSidearm, 10);
  CPlayerWeapon* c = player().AddWeapon(gunworld::kGrenade, 2);
  // The list keeps the order of adding, so the four weapons stand at 0 to 3, which gives the
  // sidearm index 1 and the grenade index 2 below. This one fills the last place.
  CPlayerWeapon* d = player().AddWeapon(gunworld::kFull, 10);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(player().FindWeaponIndex(gunworld::kSidearm), 1);
  EXPECT_EQ(player().FindWeaponIndex(gunworld::kBare), -1);
  EXPECT_EQ(player().IndexOfWeapon(c), 2);
  EXPECT_EQ(player().FindWeapon(gunworld::kFull), d);
  EXPECT_EQ(player().FindWeapon(gunworld::kBare), nullptr);
  EXPECT_EQ(a->Owner(), &player());
  // The ten rounds are divided between clip and reserve according to the type, so the sum is
  // compared and not either part.
  EXPECT_EQ(a->Weapon()->Clip() + a->Weapon()->Reserve(), 10);
  EXPECT_EQ(b->TypeId(), gunworld::kSidearm);
  // A fifth is made and answered, but not listed.
  CPlayerWeapon* fifth = player().AddWeapon(gunworld::kBare, 10);
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(player().InventoryCount(), 4);
  EXPECT_EQ(player().IndexOfWeapon(fifth), -1);
  // A type without a record gives no weapon that could shoot.
  const int32_t before = CCharacterFactory::Instance()->PlayerWeaponPool().Used();
  CPlayerWeapon* none = player().AddWeapon(0x0BADBADu, 10);
  if (none != nullptr) {
    EXPECT_NE(none->Weapon(), nullptr);
    // The list is full, so a weapon answered here belongs to nobody and the caller has to destroy
    // it. The flush that follows carries out the release before the pool is compared with the
    // earlier count.
    none->Destroy(0);
  }
  DeferredRelease::FlushAll();
  EXPECT_EQ(CCharacterFactory::Instance()->PlayerWeaponPool().Used(), before);
  // The unlisted weapon in a slot is destroyed with the rest, once.
  player().m_weaponSlot2 = fifth;
  // One object is now reached by two pointers, the slot and the hand, and not through the list.
  // Clearing has to find it by those pointers and still destroy it a single time; the pool count
  // of 0 covers it together with the four listed weapons.
  player().m_currentWeapon = fifth;
  player().ClearInventory();
  DeferredRelease::FlushAll();
  EXPECT_EQ(CCharacterFactory::Instance()->PlayerWeaponPool().Used(), 0);
  EXPECT_EQ(player().InventoryCount(), 0);
  EXPECT_EQ(player().m_currentWeapon, nullptr);
  EXPECT_EQ(player().m_weaponSlot2, nullptr);
}

TEST_F(GunInventoryTest, TheSlotsTheEquippedWeaponAndTheGrenadeCap) {
  CPlayerArms* arms = Arms();
  ASSERT_NE(arms, nullptr);
  player().SetPrimaryWeapon(gunworld::kRifle, 30, true);
  CPlayerWeapon* primary = player().m_currentWeapon;
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(player().m_weaponSlot1, primary);
  EXPECT_EQ(player().m_previousWeapon, primary);
  EXPECT_TRUE(primary->IsShown());
  EXPECT_EQ(primary->Parent(), arms);
  EXPECT_EQ(arms->ScriptHolder(), primary->Script());
  player().SetPrimaryWeapon(gunworld::kSidearm, 30, false);
  ASSERT_NE(player().m_weaponSlot2, nullptr);
  EXPECT_FALSE(player().m_weaponSlot2->IsShown());
  EXPECT_EQ(player().m_currentWeapon, primary);
  // A weapon id without a record adds nothing.
  player().SetPrimaryWeapon(0x0BADBADu, 30, false);
  EXPECT_EQ(player().InventoryCount(), 2);
  // A type of 0 stands for no weapon: the slot stays null. The item weapon below follows the same
  // rule.
  player().SetGrenadeWeapon(0, 3);
  EXPECT_EQ(player().m_weaponSlot3, nullptr);
  player().SetGrenadeWeapon(gunworld::kGrenade, 3);
  ASSERT_NE(player().m_weaponSlot3, nullptr);
  // Off-line the grenade keeps its type's cap.
  EXPECT_EQ(player().m_weaponSlot3->Weapon()->ReserveCap(), 3);
  player().SetItemWeapon(0);
  EXPECT_EQ(player().m_itemWeapon, nullptr);
  player().SetItemWeapon(gunworld::kBare);
  ASSERT_NE(player().m_itemWeapon, nullptr);
  // SetItemWeapon takes no ammunition argument; the item comes with a single round, counted over
  // clip and reserve together.
  EXPECT_EQ(player().m_itemWeapon->Weapon()->Clip() + player().m_itemWeapon->Weapon()->Reserve(), 1);
  // What the movement and the scope read of the weapon in hand.
  EXPECT_FLOAT_EQ(player().GetCurrentWeaponMoveFactor(), 0.5f);
  float narrow = 0.0f, wide = 0.0f;
  EXPECT_TRUE(player().GetScopeAngles(&narrow, &wide));
  EXPECT_FLOAT_EQ(narrow, 12.5f);
  EXPECT_FLOAT_EQ(wide, 25.0f);
  // Hidden with the player and shown again: every weapon and the arms.
  player().SetFlags(PlayerFlag::kHidden);
  // The sidearm and the grenade were not in the hands to begin with, yet the player's flag has to
  // mark them as hidden too, so the whole list is walked and not just the weapon in hand.
  for (int32_t i = 0; i < player().InventoryCount(); ++i) EXPECT_TRUE(player().IsInventoryWeaponHidden(i));
  EXPECT_TRUE(player().AreArmsHidden());
  player().ClearFlags(PlayerFlag::kHidden);
  EXPECT_FALSE(player().IsInventoryWeaponHidden(0));
  EXPECT_FALSE(player().AreArmsHidden());
}

TEST_F(GunInventoryTest, TheMultiplayerLoadoutCapsTheGrenadesAtFourInAll) {
  services.multiplayer = true;
  services.loadout[0] = gunworld::kRifle;
  services.loadout[1] = gunworld::kSidearm;
  services.loadout[2] = gunworld::kGrenade;
  Arms();
  // GiveLoadout takes no arguments, so the mode and the weapon ids have to be in the services
  // before it is called.
  player().GiveLoadout();
  ASSERT_NE(player().m_weaponSlot1, nullptr);
  ASSERT_NE(player().m_weaponSlot2, nullptr);
  ASSERT_NE(player().m_weaponSlot3, nullptr);
  EXPECT_EQ(player().m_currentWeapon, player().m_weaponSlot1);
  EXPECT_EQ(player().m_weaponSlot1->TypeId(), gunworld::kRifle);
  EXPECT_EQ(player().m_weaponSlot2->TypeId(), gunworld::kSidearm);
  const CWeapon* rifle = player().m_weaponSlot1->Weapon();
  EXPECT_EQ(rifle->Clip() + rifle->Reserve(), 20);
  // Three in reserve and one in the clip make the four of the test's name.
  EXPECT_EQ(player().m_weaponSlot3->Weapon()->ReserveCap(), 3);
  EXPECT_EQ(player().m_itemWeapon, nullptr);
}

TEST_F(GunInventoryTest, TheSinglePlayerLoadoutComesFromThePlacementAndTheDifficulty) {
  // The ids are numbers in code but must appear as decimal text inside the JSON that is pieced
  // together below.
  const auto id = [](uint32_t value) { return std::to_string(value); };
  // In "armed", 17 and 9 turn up again as the rounds of the rifle and the sidearm, while the
  // number beside the grenade is 0, so the grenades counted below come from the tuning. In "bare"
  // the ids are 0 but 17 and 3 are still given, so a number without a weapon must produce nothing.
  std::vector<uint8_t> block = datagen::GenerateBlock("flexprop", R"({"classes": [
      {"name": "Start", "properties": [
        {"name": "#2eac092a", "type": 3}, {"name": "#620975a3", "type": 3},
        {"name": "#b7a55890", "type": 3}, {"name": "#fb002419", "type": 3},
        {"name": "#8e9071c6", "type": 3}, {"name": "#a9ddbcd1", "type": 3}]}],
    "instances": [
      {"name": "armed", "class": "Start", "values": {
        "#2eac092a": )" + id(gunworld::kRifle) + R"(, "#620975a3": 17,
        "#b7a55890": )" + id(gunworld::kSidearm) + R"(, "#fb002419": 9,
        "#8e9071c6": )" + id(gunworld::kGrenade) + R"(, "#a9ddbcd1": 0}},
      {"name": "bare", "class": "Start", "values": {
        "#2eac092a": 0, "#620975a3": 17, "#b7a55890": 0, "#fb002419": 0,
        "#8e9071c6": 0, "#a9ddbcd1": 3}}]})");
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  FlexPropHandle armed = nullptr;
  FlexPropHandle bare = nullptr;
  ASSERT_TRUE(FindInstanceByName(&armed, "armed"));
  ASSERT_TRUE(FindInstanceByName(&bare, "bare"));
  // Integer 150 is never read: difficulty 2 adds 151's.
  PlayerTuning& tuning = GetPlayerTuning();
  tuning.loadoutByDifficulty[0] = 4;
  tuning.loadoutByDifficulty[1] = 3;
  tuning.loadoutByDifficulty[2] = 9;
  tuning.loadoutByDifficulty[3] = 2;
  struct Row {
    int32_t difficulty;
    int32_t grenades;
  };
  // Difficulties 0 and 1 take entries 0 and 1, giving 4 and 3. Difficulty 2 takes entry 3, giving
  // 2, and difficulty 3 gets none. The 9 in entry 2 matches no row, so a read of that entry would
  // show as a wrong count.
  for (const Row& row : {Row{0, 4}, Row{1, 3}, Row{2, 2}, Row{3, 0}}) {
    SCOPED_TRACE(row.difficulty);
    services.difficulty = row.difficulty;
    WorldEntry entry{0, nullptr, armed};
    ScriptObject placement;
    placement.m_pInstance = &entry;
    player().m_scriptHolder = &placement;
    player().ResetInventory();
    // The entry and the placement are locals of this pass, so the player's pointer is taken off
    // them before they go out of scope.
    player().m_scriptHolder = nullptr;
    ASSERT_NE(player().m_weaponSlot1, nullptr);
    ASSERT_NE(player().m_weaponSlot2, nullptr);
    ASSERT_NE(player().m_weaponSlot3, nullptr);
    EXPECT_EQ(player().m_currentWeapon, player().m_weaponSlot1);
    EXPECT_EQ(player().m_weaponSlot1->TypeId(), gunworld::kRifle);
    const CWeapon* rifle = player().m_weaponSlot1->Weapon();
    const CWeapon* sidearm = player().m_weaponSlot2->Weapon();
    const CWeapon* grenade = player().m_weaponSlot3->Weapon();
    EXPECT_EQ(rifle->Clip() + rifle->Reserve(), 17);
    EXPECT_EQ(sidearm->Clip() + sidearm->Reserve(), 9);
    EXPECT_EQ(grenade->Clip() + grenade->Reserve(), row.grenades);
    // The arms came with the first reset.
    EXPECT_NE(player().m_arms, nullptr);
  }
  // A placement that names no weapon gives none.
  WorldEntry entry{0, nullptr, bare};
  ScriptObject placement;
  placement.m_pInstance = &entry;
  player().m_scriptHolder = &placement;
  // The weapons of the last armed row are still held here. A count of 0 therefore also shows that
  // a reset drops the old inventory before it gives the new one.
  player().ResetInventory();
  player().m_scriptHolder = nullptr;
  EXPECT_EQ(player().InventoryCount(), 0);
  // The tuning and the property database are global and outlive this fixture, so both are put back
  // for the tests that follow.
  ResetPlayerTuning();
  DeferredRelease::FlushAll();
  FlexProp_UnloadDatabase();
}

TEST_F(GunInventoryTest, ReplacingASlotWeapon) {
  struct Row {
    const char* what;
    bool primarySlot;
    uint32_t type;
    uint16_t ammo;
    bool inHand;
    bool fillInventory;
    bool expectChange;
  };
  // Three outcomes are covered. The same type changes nothing, even with other ammunition. A
  // weapon out of the hands is exchanged on the spot. A weapon in the hands cannot vanish from
  // them, so its successor is added to the list and a switch is requested, which needs a free
  // place in the list.
  const Row rows[] = {
      {"same type: nothing, whatever the ammo", true, gunworld::kRifle, 3, false, false, false},
      {"slot 2 out of hand: in place", false, gunworld::kFull, 7, false, false, true},
      {"slot 1 out of hand, full load", true, gunworld::kFull, CPlayer::kFullAmmo, false, false,
       true},
      {"in hand: appended, the switch asked for", true, gunworld::kFull, 7, true, false, true},
      {"in hand with a full list: the new one goes back", true, gunworld::kFull, 7, true, true,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GiveThree(1);
    Bind();
    // The three weapons from GiveThree and this one reach the capacity of four, so the replacement
    // finds no place.
    if (row.fillInventory) player().AddWeapon(gunworld::kBare, 5);
    if (!row.inHand) {
      // The sidearm in hand, so that slot 1 is out of the hands.
      Hold(player().m_weaponSlot2);
      // To test slot 2 out of the hands, the rifle has to be held again; the sidearm was put there
      // just before.
      if (!row.primarySlot) Hold(player().m_weaponSlot1);
    }
    // Points the previous weapon at the one about to be replaced. An exchange on the spot has to
    // move this pointer to the new weapon, or it would be left on a released object.
    player().m_previousWeapon = row.primarySlot ? player().m_weaponSlot1 : player().m_weaponSlot2;
    CPlayerWeapon* old = row.primarySlot ? player().m_weaponSlot1 : player().m_weaponSlot2;
    const int32_t index = player().IndexOfWeapon(old);
    const int32_t count = player().InventoryCount();
    // Read before the exchange, because the old weapon is gone afterwards. With kFullAmmo the new
    // weapon is expected to hold as many rounds as the old weapon's capacity; with a plain count
    // such as 7 it holds exactly that.
    const int32_t capacity = old->Weapon()->GetCapacity();
    player().ReplaceSlotWeapon(row.type, row.primarySlot, row.ammo);
    DeferredRelease::FlushAll();
    CPlayerWeapon* slot = row.primarySlot ? player().m_weaponSlot1 : player().m_weaponSlot2;
    if (!row.expectChange) {
      EXPECT_EQ(slot, old);
      EXPECT_EQ(player().InventoryCount(), count);
      EXPECT_EQ(player().m_dropOnSwitch, 0);
      EXPECT_EQ(Active(), kIdleStateId);
    } else if (!row.inHand) {
      ASSERT_NE(slot, old);
      EXPECT_EQ(slot->TypeId(), row.type);
      EXPECT_EQ(player().IndexOfWeapon(slot), index);
      EXPECT_EQ(player().InventoryCount(), count);
      EXPECT_EQ(player().m_previousWeapon, slot);
      const int32_t rounds = slot->Weapon()->Clip() + slot->Weapon()->Reserve();
      EXPECT_EQ(rounds, row.ammo == CPlayer::kFullAmmo ? capacity : row.ammo);
    } else {
      // The slot keeps the old weapon until the switch puts the new one in its place.
      EXPECT_EQ(slot, old);
      // The list goes from three to four while both weapons exist, and returns to three once the
      // switch has dropped the old one.
      EXPECT_EQ(player().InventoryCount(), count + 1);
      EXPECT_EQ(player().m_dropOnSwitch, 1);
      EXPECT_EQ(player().m_pendingWeaponType, row.type);
      EXPECT_EQ(old->Weapon()->FireState(), 1);
      ASSERT_EQ(Active(), kSwitchWeaponStateId);
      ASSERT_NE(Switch().m_toWeapon, nullptr);
      EXPECT_EQ(Switch().m_toWeapon->TypeId(), row.type);
      RunSwitch();
      DeferredRelease::FlushAll();
      EXPECT_EQ(Active(), kIdleStateId);
      ASSERT_NE(player().m_weaponSlot1, nullptr);
      EXPECT_EQ(player().m_weaponSlot1->TypeId(), row.type);
      EXPECT_EQ(player().m_currentWeapon, player().m_weaponSlot1);
      EXPECT_EQ(player().m_previousWeapon, player().m_weaponSlot1);
      // The old weapon has been released by now, so its pointer serves as a value to compare and
      // must not be followed.
      EXPECT_EQ(player().IndexOfWeapon(old), -1);
      EXPECT_EQ(player().InventoryCount(), count);
      EXPECT_EQ(player().m_dropOnSwitch, 0);
    }
    player().ClearInventory();
    states_.reset();
    DeferredRelease::FlushAll();
  }
  // Nothing to replace: an empty slot stays empty.
  player().ReplaceSlotWeapon(gunworld::kFull, true, 5);
  player().ReplaceGrenade(gunworld::kGrenadeB);
  EXPECT_EQ(player().m_weaponSlot1, nullptr);
  EXPECT_EQ(player().m_weaponSlot3, nullptr);
  EXPECT_EQ(player().InventoryCount(), 0);
}

TEST_F(GunInventoryTest, ReplacingTheGrenadeKeepsItsCounts) {
  GiveThree(1);
  Bind();
  CPlayerWeapon* old = player().m_weaponSlot3;
  // Clip 1 from GiveThree and reserve 2 from here are the counts that must be found again on the
  // new grenade. The first replacement names the type already held and has to leave the object
  // itself in place.
  old->Weapon()->SetReserve(2);
  CPlayerWeapon* previous = player().m_previousWeapon;
  player().ReplaceGrenade(gunworld::kGrenade);
  EXPECT_EQ(player().m_weaponSlot3, old);
  player().ReplaceGrenade(gunworld::kGrenadeB);
  DeferredRelease::FlushAll();
  CPlayerWeapon* fresh = player().m_weaponSlot3;
  ASSERT_NE(fresh, old);
  EXPECT_EQ(fresh->TypeId(), gunworld::kGrenadeB);
  EXPECT_EQ(fresh->Weapon()->Clip(), 1);
  EXPECT_EQ(fresh->Weapon()->Reserve(), 2);
  // The rifle is still the previous weapon; exchanging the grenade slot must not disturb that.
  EXPECT_EQ(player().m_previousWeapon, previous);
  EXPECT_EQ(player().IndexOfWeapon(old), -1);
}

// ---- switching ----

TEST_F(GunInventoryTest, NextAndThrownWeaponFromEachSlot) {
  enum Call { kNext, kThrown };
  struct Row {
    const char* what;
    int32_t from;  // 1, 2, 3
    int16_t grenadeClip;
    Call call;
    int32_t to;  // 0: no request
  };
  // Next goes round from 1 to 2 to 3 and back to 1, passing over the grenade when its clip is 0.
  // Thrown jumps to slot 3 from either gun, does nothing when that clip is 0, and from slot 3
  // returns to the previous weapon. The clip decides, as GiveThree leaves the reserve untouched.
  const Row rows[] = {
      {"next from slot 1", 1, 1, kNext, 2},
      {"next from slot 2 with grenades", 2, 1, kNext, 3},
      {"next from slot 2 without", 2, 0, kNext, 1},
      {"next from slot 3", 3, 1, kNext, 1},
      {"thrown from slot 1", 1, 1, kThrown, 3},
      {"thrown from slot 2", 2, 1, kThrown, 3},
      {"thrown with an empty clip: nothing", 1, 0, kThrown, 0},
      {"thrown from slot 3: back to the previous", 3, 1, kThrown, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GiveThree(row.grenadeClip);
    // Place 0 is a filler so that the rows' slot numbers can be used directly as indices.
    CPlayerWeapon* slots[4] = {nullptr, player().m_weaponSlot1, player().m_weaponSlot2,
                               player().m_weaponSlot3};
    if (row.from == 3) {
      // The sidearm is held before the grenade so that it becomes the previous weapon. That is
      // where the last row gets its answer of 2; going straight from the rifle to the grenade
      // would leave the rifle as the one to return to.
      Hold(slots[2]);
      Hold(slots[3]);
    } else if (row.from == 2) {
      Hold(slots[2]);
    }
    Bind();
    // The grenade's own script is not this one: it is made ready by hand.
    if (row.from == 3) slots[3]->SetFlagBits(PlayerWeaponFlag::kActionB, true);
    ASSERT_EQ(player().m_currentWeapon, slots[row.from]);
    if (row.call == kNext) {
      player().NextWeapon();
    } else {
      player().SelectThrownWeapon();
    }
    if (row.to == 0) {
      EXPECT_EQ(Active(), kIdleStateId);
    } else {
      ASSERT_EQ(Active(), kSwitchWeaponStateId);
      EXPECT_EQ(Switch().m_fromWeapon, slots[row.from]);
      EXPECT_EQ(Switch().m_toWeapon, slots[row.to]);
    }
    player().ClearInventory();
    states_.reset();
    DeferredRelease::FlushAll();
  }
}

TEST_F(GunInventoryTest, AWholeSwitchPlaysOutThroughBothScripts) {
  GiveThree(1);
  Bind();
  CPlayerWeapon* rifle = player().m_weaponSlot1;
  CPlayerWeapon* sidearm = player().m_weaponSlot2;
  ASSERT_EQ(StateOf(rifle), "Idle");
  // Set on the outgoing gun so that the check near the end can show that a switch takes it away
  // again.
  rifle->Weapon()->SetUnlimitedAmmo(true);
  player().NextWeapon();
  ASSERT_EQ(Active(), kSwitchWeaponStateId);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kFireNotAllowed));
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kSwitchingWeapon));
  EXPECT_EQ(StateOf(rifle), "SwappingOut");
  EXPECT_FALSE(player().CanUseMountedGun());
  // Fire during the switch is dropped.
  player().SendScriptMessage(PlayerMessage::kFire, 0);
  EXPECT_EQ(StateOf(rifle), "SwappingOut");
  RunSwitch();
  EXPECT_EQ(Active(), kIdleStateId);
  EXPECT_EQ(player().m_currentWeapon, sidearm);
  EXPECT_EQ(player().m_previousWeapon, sidearm);
  EXPECT_EQ(StateOf(rifle), "Inactive");
  EXPECT_EQ(StateOf(sidearm), "Idle");
  EXPECT_FALSE(rifle->IsShown());
  EXPECT_TRUE(sidearm->IsShown());
  EXPECT_EQ(player().m_arms->ScriptHolder(), sidearm->Script());
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kFireNotAllowed));
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kSwitchingWeapon));
  EXPECT_FALSE(rifle->Weapon()->HasUnlimitedAmmo());
  // Ready again: a mounted gun may be used.
  EXPECT_TRUE(player().CanUseMountedGun());
  // The new gun fires.
  player().SendScriptMessage(PlayerMessage::kFire, 0);
  // The shot sent during the switch left the rifle's state unchanged; the same message now reaches
  // the sidearm, because the arms, the hand and the fire flag have all moved over to it.
  EXPECT_EQ(StateOf(sidearm), "Firing");
}

TEST_F(GunInventoryTest, TwoPressesDuringThePutAwayEndOnTheGrenade) {
  GiveThree(1);
  Bind();
  player().NextWeapon();
  ASSERT_EQ(Active(), kSwitchWeaponStateId);
  player().NextWeapon();
  // The second press counts on from the weapon the switch is heading for, slot 2, and so arrives
  // at slot 3. Counting from the rifle, which is still in hand, would give slot 2 again.
  EXPECT_EQ(Switch().m_toWeapon, player().m_weaponSlot3);
  RunSwitch();
  EXPECT_EQ(player().m_currentWeapon, player().m_weaponSlot3);
}

TEST_F(GunInventoryTest, OneWeaponNeverSwitchesAndAStrangerIsNeverTakenUp) {
  Arms();
  player().SetPrimaryWeapon(gunworld::kRifle, 30, true);
  Bind();
  // The request names the weapon already in the hands, which leaves nothing to switch to.
  player().SendScriptMessage(PlayerStateEvent::kSwitchRequest,
                             reinterpret_cast<uintptr_t>(player().m_weaponSlot1));
  EXPECT_EQ(Active(), kIdleStateId);
  // A weapon past the capacity is held nowhere: a request for it is dropped.
  player().AddWeapon(gunworld::kBare, 5);
  player().AddWeapon(gunworld::kBare, 5);
  player().AddWeapon(gunworld::kBare, 5);
  // The rifle and three of these fill the four places, so this one is returned but not listed.
  CPlayerWeapon* stranger = player().AddWeapon(gunworld::kBare, 5);
  ASSERT_NE(stranger, nullptr);
  ASSERT_EQ(player().IndexOfWeapon(stranger), -1);
  player().SendScriptMessage(PlayerStateEvent::kSwitchRequest,
                             reinterpret_cast<uintptr_t>(stranger));
  EXPECT_EQ(Active(), kIdleStateId);
  player().SendScriptMessage(PlayerStateEvent::kSwitchRequest, 0);
  EXPECT_EQ(Active(), kIdleStateId);
  // Neither the list nor a slot refers to this weapon, so clearing the inventory would not reach
  // it and it is destroyed by hand.
  stranger->Destroy(0);
  // Null does nothing.
  CPlayerWeapon* held = player().m_currentWeapon;
  player().SetCurrentWeapon(nullptr);
  EXPECT_EQ(player().m_currentWeapon, held);
}

TEST_F(GunInventoryTest, TheSightsZoomOutForTheSwitchAndBackAfterIt) {
  struct Row {
    float fieldOfView;
    float target;
    float rate;
  };
  // The view moves towards 30 at a rate of 45 whose sign gives the direction: from 20 it rises,
  // from 40 it falls. At 30 there is nothing to do, and target and rate keep the -1 set before the
  // switch.
  const Row rows[] = {{20.0f, 30.0f, 45.0f}, {40.0f, 30.0f, -45.0f}, {30.0f, -1.0f, -1.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fieldOfView);
    GiveThree(1);
    Bind();
    player().m_fieldOfView = row.fieldOfView;
    player().m_fieldOfViewTarget = -1.0f;
    player().m_fieldOfViewRate = -1.0f;
    player().m_flags |= PlayerFlag::kAimingDownSights;
    player().NextWeapon();
    EXPECT_EQ(player().m_fieldOfViewTarget, row.target);
    EXPECT_EQ(player().m_fieldOfViewRate, row.rate);
    EXPECT_FALSE(player().TestFlags(PlayerFlag::kAimingDownSights));
    player().ClearInventory();
    states_.reset();
    DeferredRelease::FlushAll();
  }
  // Sights raised during the switch: the new weapon is sighted at its view; the type without
  // sights only lowers the flag.
  for (uint32_t type : {gunworld::kSidearm, gunworld::kNoSights}) {
    SCOPED_TRACE(type);
    Arms();
    player().SetPrimaryWeapon(gunworld::kRifle, 30, true);
    player().SetPrimaryWeapon(type, 30, false);
    Bind();
    player().m_fieldOfView = 60.0f;
    player().NextWeapon();
    // Raised after the request, because the request itself lowers the flag, as the rows above
    // show. The end of the switch then has to settle the flag according to the new weapon.
    player().m_flags |= PlayerFlag::kAimingDownSights;
    RunSwitch();
    EXPECT_EQ(Active(), kIdleStateId);
    CPlayerWeapon* held = player().m_currentWeapon;
    ASSERT_EQ(held->TypeId(), type);
    if (type == gunworld::kNoSights) {
      EXPECT_FALSE(player().TestFlags(PlayerFlag::kAimingDownSights));
      EXPECT_EQ(held->Flags() & PlayerWeaponFlag::kAimed, 0);
    } else {
      EXPECT_TRUE(player().TestFlags(PlayerFlag::kAimingDownSights));
      EXPECT_NE(held->Flags() & PlayerWeaponFlag::kAimed, 0);
      EXPECT_EQ(player().m_fieldOfViewTarget, held->ZoomedViewValue());
    }
    player().ClearInventory();
    states_.reset();
    DeferredRelease::FlushAll();
  }
}

TEST_F(GunInventoryTest, ASwitchCutShortBringsTheWeaponBackUpAndItFires) {
  struct Row {
    const char* what;
    uint32_t cut;
    uint32_t after;  // 0: none
    uint32_t state;
  };
  // Death's own arms animation takes the put-away's place: the dead player's gun stays down
  // (a new life gives new weapons); the others come back up.
  const Row rows[] = {
      {"death", PlayerStateEvent::kKilled, 0, kDeadStateId},
      {"a charge", PlayerStateEvent::kChargeStart, PlayerStateEvent::kChargeEnded, kIdleStateId},
      {"an activation", PlayerStateEvent::kActivate, 0, kIdleStateId},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GiveThree(1);
    Bind();
    CPlayerWeapon* rifle = player().m_weaponSlot1;
    player().NextWeapon();
    ASSERT_EQ(StateOf(rifle), "SwappingOut");
    // Activation needs the player's address, just as in Bind; the other two messages are sent with
    // 0.
    const uintptr_t argument =
        row.cut == PlayerStateEvent::kActivate ? reinterpret_cast<uintptr_t>(&player()) : 0;
    player().SendScriptMessage(static_cast<int32_t>(row.cut), argument);
    // Checked before a tick has passed: leaving the switch state must lift the fire ban at once
    // and not wait for an animation.
    EXPECT_FALSE(player().TestFlags(PlayerFlag::kFireNotAllowed));
    Run(60);
    // A charge lasts until it is told to end, so its row needs this second message before the
    // player can be back in Idle. The second run then gives the rifle time to come up.
    if (row.after != 0) player().SendScriptMessage(static_cast<int32_t>(row.after), 0);
    Run(60);
    EXPECT_EQ(Active(), row.state);
    EXPECT_EQ(player().m_currentWeapon, rifle);
    if (row.state == kIdleStateId) {
      EXPECT_EQ(StateOf(rifle), "Idle");
      EXPECT_FALSE(player().TestFlags(PlayerFlag::kSwitchingWeapon));
      player().SendScriptMessage(PlayerMessage::kFire, 0);
      EXPECT_EQ(StateOf(rifle), "Firing");
    }
    player().ClearInventory();
    states_.reset();
    DeferredRelease::FlushAll();
    // The same player serves the next row, so flags left behind by death or a charge are wiped
    // here.
    player().m_flags = PlayerFlag::kInitial;
  }
}

// ---- swaps for pickups ----

TEST_F(GunInventoryTest, SwappingForAPickup) {
  struct Row {
    const char* what;
    uint32_t slot1;
    uint32_t slot2;
    int32_t hand;  // 1 or 2
    uint32_t pickup;
    int16_t outgoingAmmo;
    bool exchangeable;
    int32_t out;  // 0 none, 1 or 2 the slot, 3 the weapon in hand
    bool fullList = false;
  };
  // The kind of the weapon in hand is set against the kind of the pickup. By the rows' labels
  // kRifle, kBare and kFull are primaries, kSidearm and kNoSights sidearms. A primary held against
  // a sidearm lying gives up slot 1, a sidearm held against a primary lying gives up slot 2, and
  // two of one kind exchange the weapon in hand.
  const Row rows[] = {
      {"not exchangeable: nothing", gunworld::kRifle, gunworld::kSidearm, 1, gunworld::kFull, 10,
       false, 0},
      {"a full list: the pickup stays, nothing changes", gunworld::kRifle, gunworld::kSidearm, 1,
       gunworld::kFull, 10, true, 0, true},
      {"a primary in hand, a sidearm lying: slot 1 goes", gunworld::kRifle, gunworld::kBare, 2,
       gunworld::kNoSights, 10, true, 1},
      {"a sidearm in hand, a primary lying: slot 2 goes", gunworld::kSidearm, gunworld::kNoSights,
       1, gunworld::kFull, 10, true, 2},
      {"both primaries: the one in hand goes", gunworld::kRifle, gunworld::kSidearm, 1,
       gunworld::kFull, 10, true, 3},
      {"neither: the one in hand goes", gunworld::kSidearm, gunworld::kRifle, 1,
       gunworld::kNoSights, 10, true, 3},
      {"an empty outgoing weapon leaves no pickup", gunworld::kRifle, gunworld::kSidearm, 1,
       gunworld::kFull, 0, true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Arms();
    player().SetPrimaryWeapon(row.slot1, 30, true);
    player().SetPrimaryWeapon(row.slot2, 30, false);
    if (row.hand == 2) Hold(player().m_weaponSlot2);
    Bind();
    CPlayerWeapon* hand = player().m_currentWeapon;
    ASSERT_EQ(StateOf(hand), "Idle");
    // This flag on the weapon in hand is what permits a swap; the first row leaves it clear and
    // must be refused.
    hand->SetFlagBits(PlayerWeaponFlag::kActionA, row.exchangeable);
    if (row.fullList) {
      player().AddWeapon(gunworld::kBare, 5);
      player().AddWeapon(gunworld::kBare, 5);
    }
    // Taken before the swap so that a refusal can be shown to leave no extra weapon in the pool,
    // even if one had been made on the way.
    const int32_t madeBefore = CCharacterFactory::Instance()->PlayerWeaponPool().Used();
    CPlayerWeapon* outgoing = row.out == 1   ? player().m_weaponSlot1
                              : row.out == 2 ? player().m_weaponSlot2
                                             : hand;
    // Splits the rounds with at most 5 in the clip: 10 becomes 5 and 5, while 0 leaves both empty.
    outgoing->Weapon()->SetClip(row.outgoingAmmo > 5 ? 5 : row.outgoingAmmo);
    outgoing->Weapon()->SetReserve(static_cast<int16_t>(row.outgoingAmmo > 5 ? row.outgoingAmmo - 5 : 0));
    RQ::Matrix4 at;
    at.Identity();
    at.m[12] = 2.0f;
    SpawnedSlot* lying = SpawnedObjectPool::Spawn(at, static_cast<int32_t>(row.pickup), false,
                                                  false, 0, 12, 4, false, nullptr, true);
    ASSERT_NE(lying, nullptr);
    // The second word of a pickup's description holds the weapon type and the first its rounds, as
    // the check of the dropped weapon further down reads them.
    lying->description.words[1] = row.pickup;
    CSAEntry entry(row.pickup, 8, u"swap", 0x16654D3Au, 1, 0, 9, RQ::Vector3(), RQ::Vector3(),
                   0.0f, nullptr);
    entry.target.Assign(lying->Object());
    // With one pickup lying, a swap that leaves rounds behind ends at 1 - 1 + 1 = 1, and one with
    // an empty outgoing weapon at 1 - 1 + 0 = 0.
    const int32_t active = SpawnedObjectPool::ActiveCount();
    const int32_t count = player().InventoryCount();
    const bool swapped = player().SwapForPickup(&entry);
    if (row.out == 0) {
      EXPECT_FALSE(swapped);
      EXPECT_EQ(SpawnedObjectPool::ActiveCount(), active);
      EXPECT_EQ(player().InventoryCount(), count);
      EXPECT_EQ(Active(), kIdleStateId);
      EXPECT_EQ(player().m_dropOnSwitch, 0);
      EXPECT_EQ(outgoing->Weapon()->Clip() + outgoing->Weapon()->Reserve(), row.outgoingAmmo);
      DeferredRelease::FlushAll();
      EXPECT_EQ(CCharacterFactory::Instance()->PlayerWeaponPool().Used(), madeBefore);
    } else {
      ASSERT_TRUE(swapped);
      CPlayerWeapon* incoming = player().FindWeapon(row.pickup);
      ASSERT_NE(incoming, nullptr);
      // The lying pickup went; the outgoing weapon lies in its place when it had rounds.
      EXPECT_EQ(SpawnedObjectPool::ActiveCount(), active - 1 + (row.outgoingAmmo > 0 ? 1 : 0));
      if (row.outgoingAmmo > 0) {
        StaticCollisionDescription info;
        SpawnedSlot* dropped = SpawnedObjectPool::GetActiveHead();
        ASSERT_NE(dropped, nullptr);
        ASSERT_NE(SpawnedObjectPool::FindByObject(dropped->Object(), &info), nullptr);
        EXPECT_EQ(info.words[0], static_cast<uint32_t>(row.outgoingAmmo));
        EXPECT_EQ(info.words[1], outgoing->TypeId());
      }
      // The outgoing weapon's rounds went into the pickup left behind, so it must not keep them as
      // well. The new weapon holds the 12 of the spawned pickup, 5 in the clip and so 7 in
      // reserve.
      EXPECT_EQ(outgoing->Weapon()->Clip() + outgoing->Weapon()->Reserve(), 0);
      EXPECT_EQ(incoming->Weapon()->Clip() + incoming->Weapon()->Reserve(), 12);
      EXPECT_EQ(incoming->Weapon()->Clip(), 5);
      ASSERT_EQ(Active(), kSwitchWeaponStateId);
      EXPECT_EQ(Switch().m_toWeapon, incoming);
      // A weapon out of the hands can leave at once, so its slot already holds the new one. The
      // weapon in the hands is needed until it has been put away, and dropOnSwitch tells the
      // switch to remove it then.
      if (row.out != 3) {
        EXPECT_EQ(row.out == 1 ? player().m_weaponSlot1 : player().m_weaponSlot2, incoming);
        EXPECT_EQ(player().m_dropOnSwitch, 0);
      } else {
        EXPECT_EQ(player().m_dropOnSwitch, 1);
      }
      RunSwitch();
      DeferredRelease::FlushAll();
      EXPECT_EQ(Active(), kIdleStateId);
      EXPECT_EQ(player().m_currentWeapon, incoming);
      // The outgoing weapon has been released, so these lines compare its address without
      // following it. None of the places that can name a weapon, the switch state included, may
      // still point at it.
      EXPECT_EQ(player().IndexOfWeapon(outgoing), -1);
      EXPECT_NE(player().m_weaponSlot1, outgoing);
      EXPECT_NE(player().m_weaponSlot2, outgoing);
      EXPECT_NE(player().m_previousWeapon, outgoing);
      EXPECT_NE(Switch().m_fromWeapon, outgoing);
      EXPECT_EQ(player().InventoryCount(), count);
    }
    player().ClearInventory();
    states_.reset();
    DeferredRelease::FlushAll();
    // The weapon left behind would otherwise still be lying there in the next row.
    while (SpawnedObjectPool::ActiveCount() > 0) {
      SpawnedObjectPool::Release(SpawnedObjectPool::GetActiveHead());
    }
    DeferredRelease::FlushAll();
  }
}

// ---- lives ----

TEST_F(GunInventoryTest, TenLivesLeaveEveryPoolAsTheyFoundIt) {
  services.multiplayer = true;
  services.loadout[0] = gunworld::kRifle;
  services.loadout[1] = gunworld::kSidearm;
  Arms();
  Bind();
  DeferredRelease::FlushAll();
  // The counts are taken with the arms and the states already made and no weapons yet, so whatever
  // those two occupy is part of the baseline.
  const int32_t objects = CCharacterFactory::Instance()->PlayerWeaponPool().Used();
  const int32_t firing = WeaponPool().Used();
  const int32_t scripts = ScriptObjectPool_InUse();
  const int32_t spawned = SpawnedObjectPool::ActiveCount();
  for (int32_t life = 0; life < 10; ++life) {
    SCOPED_TRACE(life);
    player().ResetInventory();
    ASSERT_EQ(player().InventoryCount(), 2);
    // The loadout has two weapons and no grenade, so by the next-weapon rule three presses lead
    // from slot 1 to 2 to 1 to 2.
    for (int32_t s = 0; s < 3; ++s) {
      player().NextWeapon();
      RunSwitch();
    }
    // With slot 2 in hand this is the exchange on the spot, and the RunSwitch after it has nothing
    // to wait for. The replacement of slot 2 that follows takes the longer way through a switch.
    player().ReplaceSlotWeapon(gunworld::kFull, true, 10);
    RunSwitch();
    player().ReplaceSlotWeapon(gunworld::kBare, false, CPlayer::kFullAmmo);
    RunSwitch();
    CPlayerWeapon* hand = player().m_currentWeapon;
    ASSERT_NE(hand, nullptr);
    hand->SetFlagBits(PlayerWeaponFlag::kActionA, true);
    RQ::Matrix4 at;
    at.Identity();
    SpawnedSlot* lying = SpawnedObjectPool::Spawn(at, static_cast<int32_t>(gunworld::kAuto), false,
                                                  false, 0, 12, 4, false, nullptr, true);
    ASSERT_NE(lying, nullptr);
    lying->description.words[1] = gunworld::kAuto;
    CSAEntry entry(gunworld::kAuto, 8, u"swap", 0x16654D3Au, 1, 0, 9, RQ::Vector3(),
                   RQ::Vector3(), 0.0f, nullptr);
    entry.target.Assign(lying->Object());
    // The answer is not looked at: whether the swap is accepted or refused, the pools have to
    // balance in the end.
    player().SwapForPickup(&entry);
    RunSwitch();
    // Weapons left lying by the swap are taken away down to the starting count, so that one life's
    // pickups do not add to the next.
    while (SpawnedObjectPool::ActiveCount() > spawned) {
      SpawnedObjectPool::Release(SpawnedObjectPool::GetActiveHead());
    }
    DeferredRelease::FlushAll();
  }
  player().ClearInventory();
  DeferredRelease::FlushAll();
  // A single object lost per life would show here as ten too many, in the weapons, their firing
  // parts, their scripts or the pickups.
  EXPECT_EQ(CCharacterFactory::Instance()->PlayerWeaponPool().Used(), objects);
  EXPECT_EQ(WeaponPool().Used(), firing);
  EXPECT_EQ(ScriptObjectPool_InUse(), scripts);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), spawned);
}

}  // namespace
