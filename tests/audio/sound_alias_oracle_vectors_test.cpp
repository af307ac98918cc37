// Writes, for tests/oracles/test_sound_alias_oracle.py, the aliases each parametric event,
// each NPC vocal and each hand signal looks up when the audio layer finds nothing: one line a
// parameter set, the class and its parameters, then "|" and the looked-up hashes in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "audio/audio_system.h"
#include "audio/npc_vocals.h"
#include "audio/parametric_sounds.h"
#include "support/audio_test_back_end.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"

namespace sound_alias_oracle_vectors_test {
namespace {

// The hooks that AliasVectors installs capture nothing and read these two flags when they are
// called. A play sets its flag just before playing and puts it back to false afterwards, so the
// next line starts from the same state.
bool gVectorsNetworked = false;
bool gVectorsMultiplayer = false;

// Keeps one audio system and one recording back end alive for a whole vector file, and resets the
// shared sound state before each line so that a line depends on its own parameters alone.
class AliasVectors {
 public:
  explicit AliasVectors(VectorFile& out) : m_out(out) {
    MemoryManager_Startup();
    m_scope = std::make_unique<audiotest::ScopedBackEnd>(m_backEnd);
    RQAudio_CreateSystem();
    SoundEvents_InstallGame({[] { return gVectorsMultiplayer; }, [] { return gVectorsNetworked; }});
  }
  // Puts the global sound state back for the tests that follow. The scope is reset by hand because
  // members are destroyed only after this body, which would be after the system is deleted.
  ~AliasVectors() {
    SoundEvents_InstallGame({});
    SoundEvents_Tables().paused = 0;
    RQAudio_SetZone(0);
    m_scope.reset();
    RQAudio_DeleteSystem();
  }

  // One line: the class, its parameters, the zone, and what the play looked up.
  void Line(const char* what, std::initializer_list<int64_t> parameters, int32_t zone,
            const std::function<void()>& play) {
    RQAudio_SetZone(zone);
    // Handles and instances left by the line before are dropped, so a full handle array cannot
    // change what this play does.
    SoundEvents_ResetAll();
    NPCVocalMan& man = NPCVocalMan_Get();
    // The four cooldown timers are set to zero so that a vocal on one line cannot hold back the
    // vocal on the next.
    for (int32_t timer = 0; timer < 4; ++timer) man.SetCooldownTimer(timer, 0.0f);
    // Cleared last before the play, so the list holds the lookups of this play alone.
    m_backEnd.lookups.clear();
    play();
    // Weapon 15 in zone 5 gives "select 15 5 |" and then the hashes. A play refused before its
    // first lookup leaves nothing after the bar.
    m_out.Word(what);
    for (int64_t p : parameters) m_out.Int(p);
    m_out.Int(zone).Word("|");
    for (uint32_t alias : m_backEnd.LookedUpAliases()) m_out.Hex(alias);
    m_out.End();
  }

 private:
  VectorFile& m_out;
  audiotest::RecordingBackEnd m_backEnd;
  // Held by pointer so that it can be made after the memory manager has started and ended before
  // the audio system is deleted.
  std::unique_ptr<audiotest::ScopedBackEnd> m_scope;
};

// The parametric play refuses -1 and 100, zone 0 looks up names without a zone, and 5 and 99 lie
// within the accepted range.
constexpr int32_t kZones[] = {-1, 0, 5, 99, 100};
constexpr int32_t kWeapons[] = {-1, 0, 15, 16, 52, 93, 94};

TEST(OracleVectorsSoundAliases, ParametricNames) {
  VectorFile out("sound_aliases.txt");
  OPEN_OR_SKIP(out);
  AliasVectors vectors(out);
  for (int32_t zone : kZones) {
    for (int32_t weapon : kWeapons) {
      for (int32_t player : {0, 1}) {
        // Counts through the eight combinations of three flag bits. With flags at 5, looping is 1,
        // end is 0 and dry is 1.
        for (int32_t flags = 0; flags < 8; ++flags) {
          for (int32_t networked : {0, 1}) {
            // Distances in hundredths of a metre.
            for (int32_t centimetres : {500, 6000, 6001}) {
              const int32_t looping = flags & 1;
              const int32_t end = (flags >> 1) & 1;
              const int32_t dry = (flags >> 2) & 1;
              vectors.Line("gunshot", {weapon, player, looping, end, dry, networked, centimetres}, zone, [&] {
                // Set inside the play, which Line runs after its resets.
                gVectorsNetworked = networked != 0;
                GunshotSoundEvent shot;
                shot.weaponIndex = weapon;
                shot.word3 = player;
                shot.looping = static_cast<uint8_t>(looping);
                shot.end = static_cast<uint8_t>(end);
                shot.dryFire = static_cast<uint8_t>(dry);
                // The line carries the whole number and the event gets metres: 6001 becomes 60.01,
                // just past the 60 metres of the case before it. This keeps fractions out of the
                // vector file.
                shot.distance = static_cast<float>(centimetres) / 100.0f;
                shot.Play();
                gVectorsNetworked = false;
              });
            }
          }
        }
      }
      vectors.Line("select", {weapon}, zone, [&] {
        WeaponSelectSoundEvent select;
        select.weaponIndex = weapon;
        select.Play();
      });
      for (int32_t sound : {0, 1, 5, 6}) {
        vectors.Line("npcreload", {sound, weapon}, zone, [&] {
          NPCReloadSoundEvent reload;
          reload.soundNumber = sound;
          reload.weaponIndex = weapon;
          reload.Play();
        });
      }
    }
    for (int32_t type : {-1, 0, 1, 2, 9, 10}) {
      for (int32_t surface : {-1, 0, 7, 18, 42, 43, 44}) {
        for (int32_t player : {0, 1}) {
          for (int32_t centimetres : {2000, 2001}) {
            for (int32_t paused : {0, 1}) {
              vectors.Line("projectile", {type, surface, player, centimetres, paused}, zone, [&] {
                // The pause flag sits in the shared tables, so it is cleared right after the play;
                // otherwise the lines after this one would be written as if paused.
                SoundEvents_Tables().paused = static_cast<uint8_t>(paused);
                ProjectileSoundEvent impact;
                impact.type = type;
                impact.word1 = surface;
                impact.player = static_cast<uint8_t>(player);
                impact.distance = static_cast<float>(centimetres) / 100.0f;
                impact.Play();
                SoundEvents_Tables().paused = 0;
              });
            }
          }
        }
      }
    }
    for (int32_t surface : {-1, 0, 1, 18, 25, 43, 44}) {
      for (int32_t kind : {-1, 0, 9, 20, 21}) {
        for (int32_t player : {0, 1}) {
          vectors.Line("movement", {surface, kind, player}, zone, [&] {
            MovementSoundEvent step;
            step.word1 = surface;
            step.word2 = kind;
            step.word3 = player;
            step.Play();
          });
        }
      }
    }
    for (int32_t part : {-1, 0, 1, 44, 45}) {
      vectors.Line("reload", {part}, zone, [&] {
        WeaponReloadSoundEvent reload;
        reload.word2 = part;
        reload.Play();
      });
    }
    // Both values are cast so that the braces hold one type. A signed 64-bit number also keeps an
    // unsigned 32-bit kind positive in the file, and the play casts it back.
    for (int64_t kind : {static_cast<int64_t>(WhizBySoundEvent::kRocketKind), static_cast<int64_t>(0)}) {
      vectors.Line("whizby", {kind}, zone, [&] {
        WhizBySoundEvent whiz;
        whiz.kind = static_cast<uint32_t>(kind);
        whiz.Play();
      });
    }
  }
}

TEST(OracleVectorsSoundAliases, VocalNames) {
  VectorFile out("vocal_aliases.txt");
  OPEN_OR_SKIP(out);
  AliasVectors vectors(out);
  // Each zone writes 2 x 14 x 7 = 196 vocal lines and 6 x 2 = 12 signal lines, so the five zones
  // make 1040 lines.
  for (int32_t zone : kZones) {
    for (int32_t multiplayer : {0, 1}) {
      for (int32_t kind : {-1, 0, 1, 2, 6, 7, 22, 23, 24, 26, 27, 34, 35, 36}) {
        for (int32_t voiceSet : {-1, 0, 2, 5, 8, 9, 10}) {
          vectors.Line("vocal", {kind, voiceSet, multiplayer}, zone, [&] {
            gVectorsMultiplayer = multiplayer != 0;
            NPCVocalEvent vocal;
            vocal.vocalKind = kind;
            vocal.voiceSet = voiceSet;
            vocal.Play();
            gVectorsMultiplayer = false;
          });
        }
      }
    }
    for (int32_t signal : {-1, 0, 6, 7, 13, 14}) {
      for (int32_t self : {0, 1}) {
        // PlayHandSignalSound is a plain function with no event to fill in, so its two arguments
        // are the whole parameter set.
        vectors.Line("signal", {signal, self}, zone, [&] { PlayHandSignalSound(signal, self != 0); });
      }
    }
  }
}

}  // namespace
}  // namespace sound_alias_oracle_vectors_test
