// Vectors of the game functions' arithmetic for the float32 oracle of tests/oracles
// (test_lua_formulas_oracle.py), written only when AGFX_ORACLE_DIR is set: the avatar body's
// angle blends, peek limit and speed over a grid; a player's control blends (head turn and
// look, strafe, hit reaction, look and turn speed over tuning curves whose end lies above, on
// and below 0); the state a script's number chooses, through the real interpreter; and the
// target-below test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ai/ai_fire_control.h"
#include "ai/lua_bindings/lua_bindings.h"
#include "ai/lua_bindings/lua_formulas.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"

namespace lua_oracle_vectors_test {
namespace {

// Each row holds the inputs followed by the results the game functions gave for them, so the
// oracle can recompute a row without the grids or the random draws below.
TEST(OracleVectorsLua, AvatarBodyBlendsPeekAndSpeed) {
  VectorFile out("lua_avatar_blends.txt");
  OPEN_OR_SKIP(out);
  std::vector<float> angles;
  // 97 angles from -pi to pi in steps of 3.75 degrees. Multiplying before dividing makes i = 48
  // give exactly half of 6.2831855f, so the middle angle is exactly 0.
  for (int i = 0; i <= 96; ++i) angles.push_back(-3.1415927f + 6.2831855f * static_cast<float>(i) / 96.0f);
  // Around pi/2 these are three adjacent floats (1.5707963f, 1.5707964f, 1.5707965f), so a
  // comparison at the quarter turn is seen on, just below and just above its limit.
  for (float a : {0.0f, 1.5707964f, -1.5707964f, 3.1415927f, -3.1415927f, 1.5707963f, 1.5707965f,
                  -1.5707965f, 1e-7f, -1e-7f, 2.0f, -2.0f}) {
    angles.push_back(a);
  }
  for (float a : angles) {
    out.Word("angle")
        .Floats({a, LuaFormulas::ForwardBlend(a), LuaFormulas::BackwardBlend(a), LuaFormulas::StrafingBlend(a)})
        .End();
  }
  // Peek runs to 1.5 either way in steps of 0.125 while lean stops at 1, so the grid has peeks
  // both inside and beyond the lean.
  for (int i = 0; i <= 24; ++i) {
    const float peek = -1.5f + 3.0f * static_cast<float>(i) / 24.0f;
    for (int j = 0; j <= 20; ++j) {
      const float lean = -1.0f + 2.0f * static_cast<float>(j) / 20.0f;
      out.Word("peek").Floats({peek, lean, LuaFormulas::PeekWithinLean(peek, lean)}).End();
    }
  }
  std::mt19937 rng(0x5EEDu);
  std::uniform_real_distribution<float> velocity(-0.3f, 0.3f);
  for (int i = 0; i < 200; ++i) {
    // The first row is the zero velocity and draws nothing. Separate statements keep vx drawn
    // before vy.
    const float vx = i == 0 ? 0.0f : velocity(rng);
    const float vy = i == 0 ? 0.0f : velocity(rng);
    out.Word("speed").Floats({vx, vy, LuaFormulas::HorizontalSpeed(vx, vy)}).End();
  }
}

class ControlPlayer final : public CPlayer {};

class ControlServices final : public PlayerServices {};

TEST(OracleVectorsLua, PlayerControlBlends) {
  VectorFile out("lua_player_controls.txt");
  OPEN_OR_SKIP(out);
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  ControlServices services;
  SetPlayerServices(&services);
  ResetPlayerTuning();
  {
    // The inner block destroys the player while the services and the tuning it was built under are
    // still in place.
    ControlPlayer player;
    std::mt19937 rng(0xC0DEu);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Head turn and look over ranges, equal limits among them.
    for (int i = 0; i < 120; ++i) {
      const float lo = unit(rng) * 2.0f;
      // Every tenth range is empty (hi == lo), where a division by its width would be by 0.
      // Otherwise the width is 0 to 3 and the value lies within: lo -1, hi 1 and a draw of 0.5
      // give -1 + 2 * 1.5 * 0.5 = 0.5.
      const float hi = i % 10 == 0 ? lo : lo + (unit(rng) + 1.0f) * 1.5f;
      const float value = lo + (hi - lo) * (unit(rng) + 1.0f) * 0.5f;
      player.m_headYawMin = player.m_headPitchMin = lo;
      player.m_headYawMax = player.m_headPitchMax = hi;
      player.m_headYaw = player.m_headPitch = value;
      out.Word("head").Floats({lo, hi, value, player.GetHeadTurnQuery(), player.GetHeadLookQuery()}).End();
    }
    for (int i = 0; i <= 40; ++i) {
      const float s = -1.0f + static_cast<float>(i) / 20.0f;
      player.m_strafeInput = s;
      player.m_hitReaction = s;
      out.Word("strafe").Floats({s, player.GetStrafeQuery(), player.GetHitReactionBlendQuery()}).End();
    }
    // The strafe's middle band ends at 0.1: these are 0.1f and the next float up, with both signs.
    // The grid above misses them, as its i = 22 gives -1 + 1.1f, about 0.10000002.
    for (float s : {0.1f, -0.1f, 0.10000001f, -0.10000001f}) {
      player.m_strafeInput = s;
      player.m_hitReaction = s;
      out.Word("strafe").Floats({s, player.GetStrafeQuery(), player.GetHitReactionBlendQuery()}).End();
    }
    // Look and turn speed: curves whose end lies above, on and below 0, rates across them.
    const float ends[] = {1.0f, 0.5f, 2.0f, 3.7f, 0.0f, -1.0f, 0.0001f};
    for (float end : ends) {
      // Five (x, y) pairs with x at 0, 0.25, 0.5, 0.75 and 1. The first four heights are random
      // and the last is the chosen end.
      float points[10];
      for (int k = 0; k < 4; ++k) {
        points[2 * k] = static_cast<float>(k) * 0.25f;
        points[2 * k + 1] = unit(rng) * 2.0f;
      }
      points[8] = 1.0f;
      points[9] = end;
      GetPlayerTuning().lookPitchCurve = TuningCurve(points);
      GetPlayerTuning().lookYawCurve = TuningCurve(points);
      for (int i = 0; i <= 16; ++i) {
        // Steps of 0.625 from -5 to 5 pass the highest end, 3.7, on both sides, so clamped results
        // occur as well as proportional ones.
        const float rate = -5.0f + 10.0f * static_cast<float>(i) / 16.0f;
        player.m_pitchRateInput = rate;
        player.m_yawRate = rate;
        out.Word("speed").Floats(points, 10).Floats({rate, player.GetLookSpeedQuery(), player.GetTurnSpeedQuery()}).End();
      }
    }
  }
  ResetPlayerTuning();
  // The services are a local of this test, so the global pointer must be cleared before they go
  // out of scope.
  SetPlayerServices(nullptr);
  SceneRoot::ResetScene();
}

TEST(OracleVectorsLua, StateChoicesThroughTheInterpreter) {
  VectorFile out("lua_state_choices.txt");
  OPEN_OR_SKIP(out);
  MemoryManager_Startup();
  RegisterLuaBindings();
  ASSERT_TRUE(LuaBindings_IsOpen());
  // Fractions of both signs, values on and just past the int32 limits, the infinities, NaN, and
  // strings that Lua can convert to numbers.
  std::vector<std::string> literals = {"0", "2.9", "-2.9", "0.5", "-0.5", "2147483647", "2147483647.9",
                                       "2147483648", "-2147483648", "-2147483648.5", "-2147483649",
                                       "1e300", "-1e300", "1/0", "-1/0", "0/0", "'3'", "'-7.5'"};
  std::mt19937 rng(0xC401u);
  std::uniform_real_distribution<double> wide(-5e9, 5e9);
  char buffer[64];
  for (int i = 0; i < 100; ++i) {
    // 17 significant digits let the double be read back exactly. The range of 5e9 is over twice
    // that of int32, so many draws fall outside it.
    std::snprintf(buffer, sizeof buffer, "%.17g", wide(rng));
    literals.push_back(buffer);
  }
  for (const std::string& literal : literals) {
    const std::string chunk = "SetStateChoice(" + literal + ")";
    // No character is needed, because the chunk only passes on its own number.
    const int32_t choice = RunStateChoiceScript(nullptr, chunk.data(), static_cast<uint32_t>(chunk.size()), "oracle");
    out.Word(literal.c_str()).Int(choice).End();
  }
  CloseLuaBindings();
}

TEST(OracleVectorsLua, TargetBelowTheSoldier) {
  VectorFile out("lua_target_below.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(0xBE10u);
  std::uniform_real_distribution<float> spread(-10.0f, 10.0f);
  for (int i = 0; i < 300; ++i) {
    const float soldier[3] = {spread(rng), spread(rng), spread(rng) * 0.5f};
    // The point is placed relative to the soldier, up to 8 above or below: a draw of 5 puts it 4
    // lower, -5 puts it 4 higher. Braced lists evaluate left to right, which fixes the order of
    // the draws.
    const float point[3] = {soldier[0] + spread(rng), soldier[1] + spread(rng), soldier[2] - spread(rng) * 0.8f};
    const bool below = AITargetIsBelow(RQ::Vector3(soldier[0], soldier[1], soldier[2]),
                                       RQ::Vector3(point[0], point[1], point[2]));
    out.Word("below").Floats(soldier, 3).Floats(point, 3).Int(below ? 1 : 0).End();
  }
}

}  // namespace
}  // namespace lua_oracle_vectors_test
