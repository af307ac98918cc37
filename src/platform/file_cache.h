#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_cache_format.h"

// The disk file cache: data files read from a slow install folder are copied once into a
// cache folder, and later opens of the same relative name are served from the copy
// (HOSTFILE_open). The database "cache.dat" in the cache folder lists the cached names; a
// background writer copies queued files. The folders and limits come from the file layer's
// configuration block (HOSTFILE_setconfig); both folders are names under the data root. The
// database's format is file_cache_format.h; the disk probes are file_cache_disk.h.
//
// No lock of the cache is held across a file operation: the device threads look names up
// (HOSTFILE_iscached) for every open.

constexpr const char* kCacheDatabaseName = "cache.dat";
constexpr const char* kCacheTemporaryName = "C_TMP00_.DAT";
constexpr const char* kCacheInstallerMessage =
    "A fatal error has occurred in the installer.  Try deleting the file cache.dat in the Game "
    "Install Directory and run the game again.\n";

constexpr std::size_t kCacheQueueEntryLength = 268;  // entries of FCACHE_queuefiles
constexpr std::size_t kCacheJobNameLength = 264;
constexpr uint32_t kCacheCopyPriority = 200;
constexpr uint32_t kCacheCrc16Start = 0xFBEA;
constexpr uint32_t kCacheCopyPiece = 8192;

// Starts the cache: the writer thread, look-ups, and the database when "cache.dat" is sound.
// False (nothing started) without a cache folder or without the checksums.
bool FCACHE_init();
// Stops the writer (a copy in progress stops after its present piece and is recorded for a
// resume), frees the queued jobs, disables look-ups and saves the database.
void FCACHE_shutdown();
bool FCACHE_isstarted();

// True when look-ups are on, the name is relative (a leading "./" is skipped) and its record
// is complete.
bool HOSTFILE_iscached(const char* name);
// The copy that stands in for an open of `name` (a cached name): its path and its device.
bool FCACHE_cachedcopy(const char* name, std::string* path, uint32_t* device);

// Makes sure a record exists and adds the size of the cached file to the total; true when
// the file exists in the cache folder.
bool FCACHE_register(const char* name);
// For each name not cached: a file already in the cache folder is entered in the database,
// any other is queued for the writer. Entries are kCacheQueueEntryLength bytes; bad names are
// skipped. Wakes the writer; returns the jobs queued.
int32_t FCACHE_queuefiles(const char (*names)[kCacheQueueEntryLength], int32_t count);
// The same for a list file of lines "number,list number,name" (CR LF ends a line): names of
// lists above 1 are queued at priority 200. Returns the jobs queued.
int32_t FCACHE_queuelist(const char* listFile);
// Stores loaded data as the cached copy of `name`; without data the file is copied from the
// install folder (FCACHE_cachefilestream).
bool CacheDataFile(const char* name, const void* data, uint32_t size, uint32_t priority);
// Copies install folder + name into the cache through "C_TMP00_.DAT", resuming an interrupted
// copy of the same name whose temporary file still has the recorded length and CRC-16.
bool FCACHE_cachefilestream(const char* name, uint32_t priority);
// Writes "cache.dat" when the database changed; false when that failed (it stays changed).
bool FCACHE_savedatabase();
// A copy of the database; false when there is none.
bool FCACHE_snapshot(CacheDatabase* out);
// Jobs waiting for the writer.
int32_t FCACHE_queuedcount();

// The writer: 2 while it has work it was given, else 1.
int32_t FCACHE_writerstate();
// The writer takes no further job in its present pass.
void FCACHE_pause();
// Marks the writer running and wakes it.
void FCACHE_kick();

