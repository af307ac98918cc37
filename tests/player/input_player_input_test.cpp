// The controller input of a real player read from a test pad state: a table of pad states and
// the player operations and values they give (the dead zone, stance keys while crouched, held
// fire, a focused action keeping the medical kit away, the look-input flag), the control
// switches' inversions, the fast turn and the yaw hold time of each scheme.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "object/entity/csa_list.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_base.h"
#include "player/player_services.h"

namespace {

// Feeds hand-made pad states through a real CPlayerInput and checks what reaches the player. Pad
// writes channel values into the pad state held by the global Controller, Update makes the handler
// read them, and InputPlayer logs the resulting actions while the axes land in the player's own
// fields. The services object supplies the control switches. The Controller and the installed
// services outlive a test, so the fixture resets both. A pad has to be attached before Pad is
// called, and again after each change of scheme, which drops it.
class InputServices : public PlayerServices {
 public:
  PlayerControlSwitches GetControlSwitches() const override { return switches; }
  PlayerControlSwitches switches;
};

class InputPlayer : public CPlayer {
 public:
  // Logged apart from calls, because an update with the aim released still reports 0, and that
  // would turn up in the expected call lists.
  void SetAiming(uint8_t value) override { aiming.push_back(value); }
  void Fire() override { calls.push_back("fire"); }
  void ReloadThrownWeapon() override { calls.push_back("reload thrown"); }
  void UseWeapon() override { calls.push_back("use weapon"); }
  void ZoomIn() override { calls.push_back("zoom in"); }
  void ZoomOut() override { calls.push_back("zoom out"); }
  void Reload() override { calls.push_back("reload"); }
  void NextWeapon() override { calls.push_back("next weapon"); }
  void SelectThrownWeapon() override { calls.push_back("thrown weapon"); }
  void Use() override { calls.push_back("use"); }
  void UseMedkit() override { calls.push_back("medkit"); }
  // Reports success but leaves m_stance alone, so a test sets the stance it wants before each
  // update. A forced change is logged with a suffix and would therefore fail a comparison with a
  // plain "stance 2".
  bool ChangeStance(int32_t stance, bool force) override {
    calls.push_back("stance " + std::to_string(stance) + (force ? " forced" : ""));
    return true;
  }
  // The entry is a member, so the pointer stays valid as long as the player. A non-null result is
  // what turns the use key into a script message and holds back the medical kit.
  CSAEntry* UpdateContextAction() override { return focused ? &action : nullptr; }
  void SendScriptMessage(int32_t id, uintptr_t data) override {
    calls.push_back("message " + std::to_string(id) + " " + std::to_string(data));
  }
  std::vector<std::string> calls;
  std::vector<uint8_t> aiming;
  bool focused = false;
  CSAEntry action;
};

class PlayerInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlayerServices(&services);
    Controller::Get().ResetForTest();
    auto pad = std::make_unique<PadState>();
    pad->Attach(0x61, 0x61);
    // The Controller owns the pad from here on, which is why Pad fetches it again instead of
    // keeping a pointer.
    Controller::Get().AttachPadState(std::move(pad));
    player = std::make_unique<InputPlayer>();
    player->SetInput(new CPlayerInput(0));
  }
  void TearDown() override {
    // The player and its handler go first, while the services and the Controller they were set up
    // with are still in place.
    player.reset();
    Controller::Get().ResetForTest();
    SetPlayerServices(nullptr);
  }
  // Sets the complete pad state: a channel not named in the map becomes 0, so nothing stays
  // pressed from an earlier call. Needs an attached pad, since the pointer is used unchecked.
  void Pad(const std::map<uint32_t, int16_t>& values) {
    PadState* pad = Controller::Get().CurrentPadState();
    for (uint32_t c = 0; c < pad->Count(); ++c) pad->Set(c, 0);
    for (const auto& [channel, value] : values) pad->Set(channel, static_cast<uint16_t>(value));
  }
  // The cast holds because SetUp installs a CPlayerInput.
  CPlayerInput& Input() { return *static_cast<CPlayerInput*>(player->GetInput()); }
  void Update(float ticks = 1.0f) { Input().Update(player.get(), ticks); }

  InputServices services;
  std::unique_ptr<InputPlayer> player;
};

// One pad state with the stance, flags and focus it meets. The calls must match exactly, in order
// and without extras; pitch and yaw are channel values divided by 128.
struct InputCase {
  const char* name;
  std::map<uint32_t, int16_t> pad;
  int32_t stance;
  uint32_t flags;
  bool focused;
  std::vector<std::string> calls;
  float pitch;
  float yaw;
};

TEST_F(PlayerInputTest, PadStatesToCalls) {
  // The dead zone depends on the yaw: beside a yaw of 102 a pitch of 13 is dropped and 26 is kept,
  // while beside a weak yaw of 30 even 4 gets through. The map sorts its channels, so the order of
  // the logged calls comes from the handler and not from the way a row is written.
  const std::vector<InputCase> cases = {
      {"nothing pressed", {}, 2, 0, false, {}, 0.0f, 0.0f},
      {"sideways with a slight drift turns without pitching", {{0x4B, 102}, {0x49, 13}}, 2, 0,
       false, {}, 0.0f, 102.0f / 128.0f},
      {"sideways with more drift does both", {{0x4B, 102}, {0x49, 26}}, 2, 0, false, {},
       26.0f / 128.0f, 102.0f / 128.0f},
      {"a weak yaw has no dead zone", {{0x4C, 30}, {0x4A, 4}}, 2, 0, false, {}, -4.0f / 128.0f,
       -30.0f / 128.0f},
      {"crouch while standing", {{0x52, 1}}, 2, 0, false, {"stance 1"}, 0.0f, 0.0f},
      {"jump while crouched stands up", {{0x51, 1}}, 1, 0, false, {"stance 2"}, 0.0f, 0.0f},
      {"crouch while crouched stands up", {{0x52, 1}}, 1, 0, false, {"stance 2"}, 0.0f, 0.0f},
      {"crouch while prone stands up", {{0x52, 1}}, 0, 0, false, {"stance 2"}, 0.0f, 0.0f},
      {"the buttons in their order",
       {{0x4F, 1}, {0x4D, 1}, {0x4E, 1}, {0x56, 1}, {0x55, 1}, {0x5E, 1}, {0x53, 1}, {0x50, 1}},
       2, 0, false,
       {"fire", "reload thrown", "use weapon", "zoom in", "zoom out", "reload", "next weapon",
        "thrown weapon"},
       0.0f, 0.0f},
      {"medical kit off the gun", {{0x58, 1}, {0x59, 1}}, 2, 0, false, {"medkit"}, 0.0f, 0.0f},
      {"use on the gun", {{0x58, 1}, {0x59, 1}}, 2, PlayerFlag::kOnMountedGun, false, {"use"},
       0.0f, 0.0f},
      {"a focused action keeps the medical kit away", {{0x58, 1}}, 2, 0, true, {}, 0.0f, 0.0f},
      {"use on a focused action is a message", {{0x59, 1}, {0x58, 1}}, 2, 0, true,
       {"message 11 0"}, 0.0f, 0.0f},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    player->calls.clear();
    player->m_stance = c.stance;
    // Overwrites the whole flag word, including a look-input flag left by the previous row, so the
    // check below shows whether this update set it.
    player->m_flags = c.flags;
    player->focused = c.focused;
    Pad(c.pad);
    Update();
    EXPECT_EQ(player->calls, c.calls);
    EXPECT_FLOAT_EQ(player->m_lookInput[0], c.pitch);
    EXPECT_FLOAT_EQ(player->m_lookInput[1], c.yaw);
    EXPECT_FLOAT_EQ(Input().PitchAxis(), c.pitch);
    EXPECT_FLOAT_EQ(Input().YawAxis(), c.yaw);
    EXPECT_EQ(player->TestFlags(PlayerFlag::kLookInput), c.pitch != 0.0f || c.yaw != 0.0f);
  }
}

// No press edge is needed: three updates with fire held give three calls.
TEST_F(PlayerInputTest, HeldButtonsAreLevelsAndTheFlagClearsWithTheSticks) {
  Pad({{0x50, 1}, {0x4B, 64}});
  for (int i = 0; i < 3; ++i) Update();
  EXPECT_EQ(player->calls, (std::vector<std::string>{"fire", "fire", "fire"}));
  EXPECT_TRUE(player->TestFlags(PlayerFlag::kLookInput));
  Pad({});
  Update();
  EXPECT_FALSE(player->TestFlags(PlayerFlag::kLookInput));
}

TEST_F(PlayerInputTest, MoveJumpLeanAimAndFastTurn) {
  // Standing matters here, because the same jump channel in a crouch asks for a stance change.
  player->m_stance = 2;
  // Movement is scaled by 128, so 64 gives 0.5 and 32 gives 0.25, whereas a jump value of 1 gives
  // a full 1.0.
  Pad({{0x47, 64}, {0x46, 32}, {0x51, 1}, {0x60, 3}, {0x5F, 1}, {0x54, 1}, {0x5D, 1}});
  Update();
  EXPECT_FLOAT_EQ(player->m_moveInput.x, 0.5f);
  EXPECT_FLOAT_EQ(player->m_moveInput.y, 0.25f);
  EXPECT_FLOAT_EQ(player->m_moveInput.z, 1.0f);
  EXPECT_FLOAT_EQ(player->m_leanAmount, 2.0f);  // not scaled
  // Comparing the whole list also proves that one update reports the aim once.
  EXPECT_EQ(player->aiming, (std::vector<uint8_t>{0xFF}));
  EXPECT_FLOAT_EQ(player->m_lookSpeed, 1.8f);
  // The opposite direction channels give negative values: 128 becomes -1.0 and 64 becomes -0.5.
  Pad({{0x48, 128}, {0x45, 64}});
  Update();
  EXPECT_FLOAT_EQ(player->m_moveInput.x, -1.0f);
  EXPECT_FLOAT_EQ(player->m_moveInput.y, -0.5f);
  EXPECT_FLOAT_EQ(player->m_moveInput.z, 0.0f);
  EXPECT_EQ(player->aiming.back(), 0);
  EXPECT_FLOAT_EQ(player->m_lookSpeed, 1.0f);
}

TEST_F(PlayerInputTest, TheControlSwitchesInvertEachAxis) {
  Pad({{0x49, 64}, {0x4B, 20}});
  services.switches.invertPitch = true;
  Update();
  EXPECT_FLOAT_EQ(player->m_lookInput[0], -0.5f);
  EXPECT_FLOAT_EQ(player->m_lookInput[1], 20.0f / 128.0f);
  // The pad is left untouched; only the switches change, which shows that they are read on each
  // update. One inversion is on at a time so that a mix-up of the axes would show.
  services.switches.invertPitch = false;
  services.switches.invertYaw = true;
  Update();
  EXPECT_FLOAT_EQ(player->m_lookInput[0], 0.5f);
  EXPECT_FLOAT_EQ(player->m_lookInput[1], -20.0f / 128.0f);
}

TEST_F(PlayerInputTest, YawHoldTimeByScheme) {
  const float frame = 2.0f * CPlayer::kSecondsPerTick;
  // Scheme 0: beyond 0.95 it grows; at or below it is 0.
  Controller::SetConfiguration(0, 0);
  // A change of scheme drops the pad, so a new one must be attached before Pad can be used.
  EXPECT_EQ(Controller::Get().CurrentPadState(), nullptr);
  auto pad = std::make_unique<PadState>();
  pad->Attach(0x61, 0x61);
  Controller::Get().AttachPadState(std::move(pad));
  Pad({{0x4B, 128}});
  for (int i = 0; i < 5; ++i) Update(2.0f);
  EXPECT_NEAR(Input().GetYawHoldTime(), 5 * frame, 1e-6);
  // 121 / 128 is 0.945, just under the limit; 122 would give 0.953. The time falls straight to 0
  // instead of running down.
  Pad({{0x4B, 121}});  // 0.945
  Update(2.0f);
  EXPECT_EQ(Input().GetYawHoldTime(), 0.0f);
  // Scheme 1: running forward keeps it at 0.
  Controller::SetConfiguration(0, 1);
  pad = std::make_unique<PadState>();
  pad->Attach(0x61, 0x61);
  Controller::Get().AttachPadState(std::move(pad));
  Pad({{0x4B, 128}, {0x47, 64}});
  Update(2.0f);
  EXPECT_EQ(Input().GetYawHoldTime(), 0.0f);
  // Forward at 63 / 128 is 0.492, just under the 0.5 that held the time at 0, so the same full yaw
  // now counts one frame.
  Pad({{0x4B, 128}, {0x47, 63}});
  Update(2.0f);
  EXPECT_NEAR(Input().GetYawHoldTime(), frame, 1e-6);
  // Scheme 4 and beyond: full deflection is 1.0, so a full stick is not beyond it.
  Controller::SetConfiguration(0, 4);
  pad = std::make_unique<PadState>();
  pad->Attach(0x61, 0x61);
  Controller::Get().AttachPadState(std::move(pad));
  Pad({{0x4B, 128}});
  Update(2.0f);
  EXPECT_EQ(Input().GetYawHoldTime(), 0.0f);
  // 129 / 128 is 1.008, the smallest step beyond 1.0.
  Pad({{0x4B, 129}});
  Update(2.0f);
  EXPECT_NEAR(Input().GetYawHoldTime(), frame, 1e-6);
}

TEST_F(PlayerInputTest, WithoutAPadEveryReadIsZero) {
  Controller::SetConfiguration(0, 2);  // the pad goes
  // Set beforehand, so that the update has to clear the flag even with no pad to read.
  player->m_flags |= PlayerFlag::kLookInput;
  Update();
  EXPECT_TRUE(player->calls.empty());
  EXPECT_FALSE(player->TestFlags(PlayerFlag::kLookInput));
  EXPECT_EQ(player->m_moveInput.x, 0.0f);
  // A handler without a port reads nothing even with a pad.
  auto pad = std::make_unique<PadState>();
  pad->Attach(0x61, 0x61);
  // With the fire channel down, a handler that did read this pad would log a call.
  pad->Set(0x50, 1);
  Controller::Get().AttachPadState(std::move(pad));
  CPlayerInput portless;
  EXPECT_EQ(portless.GetPort(), -1);
  // The portless handler is passed the player directly and is never installed in it, so the
  // player's own handler keeps port 0.
  portless.Update(player.get(), 1.0f);
  EXPECT_TRUE(player->calls.empty());
  EXPECT_EQ(Input().GetPort(), 0);
}

}  // namespace
