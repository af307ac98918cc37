#pragma once

// A test back end of the audio layer: it lists the entries a test gave an alias (or one plain
// entry for every alias), or for a lookup that asks for a variant choice the next of the
// variants given it in turn; hands out handles 100, 101, ... for what it starts, keeps a copy
// of each started entry as that handle's instance, answers the channel query from a set of
// active channels, and records every lookup, start, stop and instance fade. The scope
// installs it over the empty back end with the event tables reserved, and takes both away
// again.

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "audio/audio_system.h"

namespace audiotest {

class RecordingBackEnd : public RQAudioBackEnd {
 public:
  struct LookedUp {
    uint32_t alias;
    bool variantChoice;
  };
  struct Started {
    uint32_t handle;
    // The alias of the lookup that filled the pool.
    uint32_t alias;
    // Copies of the pool's entries as the event left them.
    std::vector<RQBankSoundEntry> entries;
  };

  RecordingBackEnd();
  ~RecordingBackEnd() override;

  // The entries listed for the alias.
  void Give(uint32_t alias, std::vector<RQBankSoundEntry> entries) { m_given[alias] = std::move(entries); }
  // The variants of the alias: a lookup that asks for a variant choice lists the next one
  // alone (the first again after the last); one that does not lists the entries given.
  void GiveVariants(uint32_t alias, std::vector<RQBankSoundEntry> variants) {
    m_variants[alias] = {std::move(variants), 0};
  }
  // One entry of the defaults for every alias that was given nothing.
  bool listEveryAlias = false;
  // Starts answer 0.
  bool startNothing = false;

  int32_t Lookup(SoundEntryPool& pool, uint32_t aliasHash, bool variantChoice) override;
  uint32_t Start(SoundEntryPool& pool) override;
  void GetInstances(uint32_t handle, PoolList<RQSoundEntry*>& list) override;
  void StopHandle(uint32_t handle) override;
  RQSoundEntry* GetInstanceParams(uint32_t handle) override;
  bool IsChannelActive(int32_t channel) override { return activeChannels.count(channel) != 0; }

  // The instances of a handle (null when it has none).
  RQSoundEntry* Instance(uint32_t handle, int index = 0);

  struct Faded {
    uint32_t handle;
    uintptr_t args[4];
  };

  // The aliases looked up, in order.
  std::vector<uint32_t> LookedUpAliases() const;
  // An instance's callback told the code (what the mixer would do at the sound's end).
  void Notify(uint32_t handle, uint32_t code);

  std::vector<LookedUp> lookups;
  std::vector<Started> starts;
  std::vector<uint32_t> stopped;
  std::vector<Faded> fades;
  std::set<int32_t> activeChannels;

 private:
  struct Box;
  struct Variants {
    std::vector<RQBankSoundEntry> entries;
    std::size_t next;
  };
  class RecordedInstance;
  std::map<uint32_t, std::vector<RQBankSoundEntry>> m_given;
  std::map<uint32_t, Variants> m_variants;
  std::vector<std::unique_ptr<Box>> m_instances;
  uint32_t m_nextHandle = 100;
  uint32_t m_lastAlias = 0;
};

// Installs the back end and reserves the event tables; the destructor shuts the tables down
// and puts the empty back end back.
class ScopedBackEnd {
 public:
  explicit ScopedBackEnd(RecordingBackEnd& backEnd);
  ~ScopedBackEnd();
  ScopedBackEnd(const ScopedBackEnd&) = delete;
  ScopedBackEnd& operator=(const ScopedBackEnd&) = delete;
};

}  // namespace audiotest
