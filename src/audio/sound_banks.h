#pragma once

// The level's sound banks: the bank-loading stage of the level load, a fixed table of six
// steps, one per update. In the server no step leaves anything behind and each reports
// success, so the stage always takes six updates. Beside the steps: the bank state, the level's
// sound folder, the bank file names and the poll of a bank's asynchronous read, which a bank
// loader would use; the server calls none of them. Main thread only.

#include <cstddef>
#include <cstdint>

// Bank files by bank index.
constexpr int32_t kSoundBankScript = 0;
constexpr int32_t kSoundBankLevel = 1;
constexpr const char* kSoundBankScriptFile = "Scr.abk";
constexpr const char* kSoundBankLevelFile = "a.abk";
// What the sound folder appends to the level's folder.
constexpr const char* kSoundFolderSuffix = "/sound/";
// The buffer the steps build the folder in, and the one a bank file's path is built in.
constexpr std::size_t kSoundFolderBytes = 512;
constexpr std::size_t kSoundBankPathBytes = 256;
// The current level record's kind whose folder comes from the name registry.
constexpr int32_t kSoundBankRegistryFolderKind = 3;

// Back to the first step.
void SoundBank_ResetSteps();
// Runs the next step and answers true; false once all six have run.
bool SoundBank_Step();
// Step index, bank index and state word back to 0 (level unload).
void SoundBank_ResetAll();

// The bank state word (the level loader reads it).
int32_t* SoundBank_State();
int32_t SoundBank_StepIndex();
int32_t SoundBank_BankIndex();
// A bank loader's choice of bank and the handle of the read it started.
void SoundBank_SelectBank(int32_t bankIndex);
void SoundBank_SetReadHandle(int32_t handle);
int32_t SoundBank_ReadHandle();

// What the game knows of the current level: its record's kind, the folder string the name
// registry holds for it and its folder name; null texts for none. Unset, there is no level.
struct SoundBankLevelSource {
  int32_t (*kind)() = nullptr;
  const char* (*registryFolder)() = nullptr;
  const char* (*folderName)() = nullptr;
};
void SoundBank_InstallLevelSource(const SoundBankLevelSource& source);
bool SoundBank_LevelSourceInstalled();

// The level's folder followed by "/sound/" into out (size bytes): at most size - 8
// characters of the folder, so that the text with its NUL fits. No folder, or a size below 8,
// gives the empty text.
void SoundBank_GetSoundFolder(std::size_t size, char* out);
// The current bank's file name into out (cut to size - 1 characters) when the bank has one
// and the file is in the level's sound folder; else the empty text. A folder that climbs out
// of the data root ("..", an absolute path) or a path longer than 255 characters names no file.
void SoundBank_GetBankFileName(char* out, std::size_t size);
// 28 for the level bank, -1 for any other.
int32_t SoundBank_StreamInfo();
// While the bank's read runs (or no read is known) both outs are 0 and the answer is true.
// Once it has completed, its buffer and size go to the outs and the handle is forgotten; the
// answer is then true unless the release succeeded.
bool SoundBank_PollRead(void** buffer, uint32_t* size);

// The three small functions a bank loader's table holds: a query that writes 0 and answers 0,
// one that answers its second argument, and one that clears a two-word record.
int32_t SoundBank_EmptyQuery(int32_t value, uint32_t* out);
uintptr_t SoundBank_SecondArgument(uintptr_t first, uintptr_t second);
void SoundBank_ClearPair(uint32_t (&record)[2]);
