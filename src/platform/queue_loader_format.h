#pragma once

// The queue loader's files, apart from the loader itself so that they can be read from memory:
// the load list ('L' 'Q' 'E' 0, a zero word, the number of strings, the packed size, then the
// strings packed with QueueCompress; five strings per file: name, size, stream flag, bytes
// read, block map) and the pieces of a data file (flag, unpacked size, stored size, a spare
// word, then the bytes).

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kQueueBlockSize = 16384;
// The list, header and packed strings together, lies within these first bytes of a data file.
constexpr uint32_t kLoadListLimit = 32768;
constexpr uint32_t kLoadListHeaderSize = 16;
// The unpacked strings of one list.
constexpr uint32_t kLoadListStringsLimit = 65536;
constexpr uint32_t kQueuePieceHeadSize = 16;
constexpr uint32_t kQueueNameLength = 259;
constexpr uint32_t kQueueStringsPerFile = 5;

// One listed file.
struct LoadListEntry {
  std::string name;
  int32_t size = 0;          // -1: the file did not exist when the list was recorded
  bool stream = false;       // read front to back: blocks are let go as reads pass them
  int32_t bytesToRead = -1;  // what the recording run read; -1 (the list gave 0): never let go
  // One '0' or '1' per block of the file (min of the map's blocks and the file's).
  std::string map;
};

// The number of 16 KB blocks of a file of `size` bytes.
uint32_t QueueBlocksOf(int32_t size);

// Entries from strings, five per file. False, with the reason in `why`, for a name that is
// empty or longer than 259 characters, a number that does not parse, a stream flag other than
// "0" or "1", or a map with a character that is no hexadecimal digit.
bool LoadList_BuildEntries(const char* const* strings, uint32_t fileCount,
                           std::vector<LoadListEntry>* out, std::string* why);

// Reads the list at the front of `data` (only its first kLoadListLimit bytes count). Returns the
// bytes the list takes (header and packed strings), or 0 when it is refused: fewer bytes than the
// magic, a wrong magic (also sets badMagic), a string count that is no multiple of five, a packed block past the limit or
// the data, strings that do not unpack or fewer strings than the count, or a bad entry.
uint32_t LoadList_Read(const uint8_t* data, uint32_t length, std::vector<LoadListEntry>* out,
                       bool* badMagic, std::string* why);

// The list of `fileCount` files (5 x fileCount strings). False when the strings do not make
// entries, exceed 64 KB or do not pack within the 32768 bytes of a list.
bool LoadList_Encode(const char* const* strings, uint32_t fileCount, std::vector<uint8_t>* out,
                     std::string* why);

// The bytes a piece of one block takes when its head and bytes lie inside `available`, and its
// bytes in `out` (expected bytes): the flag is 0 or 1, the unpacked size is `expected`, the
// stored size is that rounded up to 4 (stored) or a multiple of 4 up to 16384 (packed), and a
// packed piece unpacks to exactly `expected` bytes. 0, with the reason, otherwise.
uint32_t QueuePiece_Read(const uint8_t* at, uint32_t available, uint32_t expected, uint8_t* out,
                         std::string* why);

// Appends the piece of one block (at most 16384 bytes): packed when that is below nine tenths
// of its size, else stored. Returns the bytes the block counts for in a packed total.
uint32_t QueuePiece_Append(const uint8_t* data, uint32_t size, std::vector<uint8_t>* out);
