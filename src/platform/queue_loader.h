#pragma once

// The queue loader takes the seeks out of a level's loading. A recording run notes which files
// are opened and which 16 KB blocks of them are read, and writes that order as source text
// (the "loadList" table, five strings per file). QueueLoader_WriteLoadList turns such a table
// into a data file: the load list, then each read block of those files, packed when that pays.
// A playback run has the loader thread read the data file (or the listed files) front to back
// into 16 KB blocks, and the host file layer's opens and reads of listed files are served from
// them through track handles (kQueueTrackHandleFirst + slot).
//
// The host file layer asks the mode tests below and hands over its opens, reads, seeks, sizes
// and closes; nothing in the server starts the loader, so the mode tests are false and every
// host operation takes its ordinary path.

#include <cstddef>
#include <cstdint>

#include "platform/host_file.h"

constexpr int32_t kQueueTrackSlots = 16;
// Track handles run from kQueueTrackHandleFirst: at most this many handle slots.
constexpr int32_t kQueueHandleSlotsMost = 256;
// The data file's window, taken from the top of the playback memory.
constexpr uint32_t kQueueWindowSize = 65536;
// The list area of a recording run.
constexpr uint32_t kQueueListAreaSize = 65536;

// Starts the loader thread with `handleCount` handle slots (1 to 256) and sets tracking. A
// second call shuts the first down.
void QueueLoader_Init(int32_t handleCount);
// Stops what runs, ends the thread and forgets everything; the mode tests are false after it.
void QueueLoader_Shutdown();

bool QueueLoader_IsTracking();
bool QueueLoader_IsPlaying();
bool QueueLoader_IsRecording();
bool QueueLoader_IsStreaming();
bool QueueLoader_IsTrackHandle(int32_t handle);

// Tracking: the host files opened through the hooks, with their names (16 at most; one more is
// fatal). Untracking a handle that is not tracked does nothing.
void QueueLoader_TrackHandle(int32_t hostHandle, const char* name);
void QueueLoader_UntrackHandle(int32_t hostHandle);

// Recording. Opens listFileName for the list text (created anew; '\' read as '/'); false when it
// cannot be made. Names equal to one of the `count` excluded ones are not recorded.
bool QueueLoader_BeginRecord(const char* listFileName, const char* const* excluded, int32_t count);
// An open while recording: the file's size (-1 when it does not exist) and its place on the
// medium (0 on this system).
void QueueLoader_RecordOpen(const char* name, int32_t size, uint32_t position);
// A read while recording, of a tracked host handle (an untracked one is fatal).
void LoadList_RecordRead(int32_t handle, uint32_t position, uint32_t count);

// Ends playback (every track handle becomes a plain host handle) or recording (the list text is
// written), and waits for a pass in progress: a writing pass is finished, a playback pass is
// stopped.
void QueueLoader_Stop();

// Creates the data file of `fileCount` files (5 x fileCount strings) and has the loader thread
// append the pieces; IsStreaming is true until it is written. False when the strings are refused
// or the file cannot be made (nothing is started then).
bool QueueLoader_WriteLoadList(const char* dataFileName, const char* const* strings, int32_t fileCount);

// Playback from a data file, or from the listed files themselves. `memory` stays the caller's
// and is used until QueueLoader_Stop: the window (64 KB from a data file, a 16 KB read buffer
// from a list) comes from its top and the rest is cut into 16 KB blocks. False, with nothing
// started, when the memory holds no block, the list is refused (a data file too short to hold
// the list's magic included) or the file cannot be opened; a data file without the magic is
// fatal.
bool QueueLoader_StartPlayback(const char* dataFileName, void* memory, std::size_t memorySize);
bool QueueLoader_StartFromList(const char* const* strings, int32_t fileCount, void* memory,
                               std::size_t memorySize);

// The host hooks. Open gives a track handle (> 0), a plain host handle (< 0) when every slot is
// in use or the loader does not play back, or 0 when the file cannot be opened (a listed file
// recorded as missing included).
int32_t QueueLoader_Open(const char* name);
// Notes a read of `count` bytes at the track's position into buffer; false for a handle that is
// not open. QueueLoader_Service then answers true once the bytes are there (and their number in
// outBytes); while it answers false it has waited about a millisecond and is asked again.
bool QueueLoader_Read(int32_t handle, void* buffer, uint32_t count);
bool QueueLoader_Service(int32_t handle, uint32_t* outBytes);
bool QueueLoader_Seek(int32_t handle, int64_t position);
int32_t QueueLoader_Tell(int32_t handle);
bool QueueLoader_GetSize(int32_t handle, uint32_t* outSize);
bool QueueLoader_Close(int32_t handle);
