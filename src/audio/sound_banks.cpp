/*
 * Steps through a six-entry bank sequence and answers questions about the selected bank: its file
 * name, its stream info and the read in progress. SoundBank_Step runs the current entry and adds
 * its answer to the step index; SoundBank_ResetSteps or SoundBank_ResetAll starts the sequence
 * again. The level folder comes from the installed level source, so folder and file names stay
 * empty until SoundBank_InstallLevelSource has supplied one. The step, bank index, read handle and
 * state are shared by all callers.
 */
#include "audio/sound_banks.h"

#include <cstring>

#include "platform/async_file.h"
#include "platform/file_blocking.h"

namespace {

constexpr int32_t kSoundBankSteps = 6;
constexpr int32_t kSoundBankLevelStreamInfo = 28;
constexpr int32_t kSoundBankNoRead = -1;

int32_t gSoundBankStep = 0;
int32_t gSoundBankIndex = 0;
int32_t gSoundBankRead = kSoundBankNoRead;
int32_t gSoundBankState = 0;
SoundBankLevelSource gSoundBankLevel;

int32_t SoundBankStepDone() { return 1; }

// The level's sound folder is built and dropped: the server loads no bank.
int32_t SoundBankStepFolder() {
  char folder[kSoundFolderBytes];
  SoundBank_GetSoundFolder(sizeof folder, folder);
  return 1;
}

int32_t (*const kSoundBankStepTable[kSoundBankSteps])() = {SoundBankStepDone, SoundBankStepFolder, SoundBankStepDone,
                                                  SoundBankStepDone, SoundBankStepDone, SoundBankStepDone};

// Asks the source for its kind on each call and picks one of two queries by the answer. Null when
// no source is installed or the chosen query is missing, which callers take as no folder.
const char* SoundBankLevelFolder() {
  if (gSoundBankLevel.kind == nullptr) return nullptr;
  const bool fromRegistry = gSoundBankLevel.kind() == kSoundBankRegistryFolderKind;
  const char* (*query)() = fromRegistry ? gSoundBankLevel.registryFolder : gSoundBankLevel.folderName;
  return query != nullptr ? query() : nullptr;
}

const char* SoundBankFileOf(int32_t bankIndex) {
  switch (bankIndex) {
    case kSoundBankScript:
      return kSoundBankScriptFile;
    case kSoundBankLevel:
      return kSoundBankLevelFile;
    default:
      return nullptr;
  }
}

// A folder from the level data stays inside the data root: no "..", no absolute path.
bool SoundFolderInsideRoot(const char* folder) {
  if (folder[0] == '/' || folder[0] == '\\') return false;
  const char* part = folder;
  for (const char* p = folder;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      // Only a whole part of two dots is refused: "levels/../x" fails at its second part, while
      // "a..b" passes. The NUL closes the last part as a slash would, so "levels/.." fails too.
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

}  // namespace

void SoundBank_ResetSteps() { gSoundBankStep = 0; }

bool SoundBank_Step() {
  // Every entry answers 1, so six calls return true and the seventh returns false. The check also
  // keeps the index inside the table.
  if (gSoundBankStep >= kSoundBankSteps) return false;
  // A step answering 0 would run again on the next update.
  gSoundBankStep += kSoundBankStepTable[gSoundBankStep]();
  return true;
}

// The read handle and the level source are left as they are.
void SoundBank_ResetAll() {
  gSoundBankState = 0;
  gSoundBankStep = 0;
  gSoundBankIndex = 0;
}

int32_t* SoundBank_State() { return &gSoundBankState; }
int32_t SoundBank_StepIndex() { return gSoundBankStep; }
int32_t SoundBank_BankIndex() { return gSoundBankIndex; }
void SoundBank_SelectBank(int32_t bankIndex) { gSoundBankIndex = bankIndex; }
void SoundBank_SetReadHandle(int32_t handle) { gSoundBankRead = handle; }
int32_t SoundBank_ReadHandle() { return gSoundBankRead; }

void SoundBank_InstallLevelSource(const SoundBankLevelSource& source) { gSoundBankLevel = source; }
bool SoundBank_LevelSourceInstalled() {
  return gSoundBankLevel.kind != nullptr && gSoundBankLevel.registryFolder != nullptr &&
         gSoundBankLevel.folderName != nullptr;
}

void SoundBank_GetSoundFolder(std::size_t size, char* out) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  const std::size_t suffix = std::strlen(kSoundFolderSuffix);
  // Must come before the cut below: the sizes are unsigned, so with a smaller buffer size - suffix
  // - 1 would wrap to a huge length.
  if (size < suffix + 1) return;
  const char* folder = SoundBankLevelFolder();
  if (folder == nullptr) return;
  // The folder is cut at size - 8 so that "/sound/" and the NUL fit behind it.
  std::size_t length = std::strlen(folder);
  // With a size of 16 and a folder of 12 characters, 8 are kept; the 7 of the suffix and the NUL
  // fill the rest.
  if (length > size - suffix - 1) length = size - suffix - 1;
  std::memcpy(out, folder, length);
  std::memcpy(out + length, kSoundFolderSuffix, suffix + 1);
}

// Gives the bare file name; the full path is built only to ask whether the file exists. The result
// is empty when the bank has no file, the folder is missing or refused, the path does not fit or
// the file is not there.
void SoundBank_GetBankFileName(char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  const char* file = SoundBankFileOf(gSoundBankIndex);
  if (file == nullptr) return;
  const char* folder = SoundBankLevelFolder();
  if (folder == nullptr || !SoundFolderInsideRoot(folder)) return;
  char path[kSoundBankPathBytes];
  SoundBank_GetSoundFolder(sizeof path, path);
  const std::size_t used = std::strlen(path);
  const std::size_t fileLength = std::strlen(file);
  // A cut path would name another file; the folder must also have fitted whole.
  if (used != std::strlen(folder) + std::strlen(kSoundFolderSuffix) ||
      used + fileLength + 1 > sizeof path) {
    return;
  }
  std::memcpy(path + used, file, fileLength + 1);
  if (FILE_existsblocking(path) == 0) return;
  std::strncpy(out, file, size - 1);
  out[size - 1] = '\0';
}

int32_t SoundBank_StreamInfo() {
  return gSoundBankIndex == kSoundBankLevel ? kSoundBankLevelStreamInfo : -1;
}

// False means the data was handed over. True comes back while the status is not 1, with both
// outputs cleared, and also when the release fails. Once a release was tried the handle is
// forgotten, so another read needs SoundBank_SetReadHandle first.
bool SoundBank_PollRead(void** buffer, uint32_t* size) {
  if (ASYNCFILE_status(gSoundBankRead) != 1) {
    if (buffer != nullptr) *buffer = nullptr;
    if (size != nullptr) *size = 0;
    return true;
  }
  void* data = nullptr;
  uint32_t bytes = 0;
  const int32_t released = ASYNCFILE_release(gSoundBankRead, &data, &bytes);
  if (buffer != nullptr) *buffer = data;
  if (size != nullptr) *size = bytes;
  gSoundBankRead = kSoundBankNoRead;
  // The answer as the bank loader's table has it: true unless the release succeeded.
  return released != 1;
}

int32_t SoundBank_EmptyQuery(int32_t, uint32_t* out) {
  if (out != nullptr) *out = 0;
  return 0;
}

uintptr_t SoundBank_SecondArgument(uintptr_t, uintptr_t second) { return second; }

void SoundBank_ClearPair(uint32_t (&record)[2]) {
  record[0] = 0;
  record[1] = 0;
}
