#pragma once

// Tag-field records (TagFieldRecord): the terminated 8-bit KEY=value texts that every lobby
// frame carries. All operations work in caller-supplied buffers and allocate nothing.
//
// Writers take (record, buffer size, key, value...) and return the record's new length, or -1
// when the field does not fit or the record is refused; a refused write leaves the record as
// it was. A null key writes the bare value at `record` (no key, `=` or divider) and returns
// its length. Readers take the value pointer that the finder returned; a null value means the
// key is absent and gives the caller's default.
//
// Text from outside (names, passwords, game names) goes only through the escaping writers
// (TagFieldSetString, `%s`); the raw forms copy their text unchanged.

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// Sets the process-wide field divider (newline at start; a newline divider also ends every
// field written). Returns the previous divider.
char TagFieldDivider(char divider);

// Value text of the key (matched folding a-z to A-Z, whole keys only), or null.
const char* TagFieldFind(const char* record, const char* key);
// The key with the decimal index appended, e.g. OPID0.
const char* TagFieldFindIdx(const char* record, const char* key, int index);
// The two key parts joined; either part may be null.
const char* TagFieldFind2(const char* record, const char* keyPart1, const char* keyPart2);

// Text readers: characters copied without the terminator. A null value copies the default
// (-1 when that is null too); a null buffer gives the length; size below 1 gives -1.
int TagFieldGetString(const char* value, char* buffer, int size, const char* defaultText);
int TagFieldGetRaw(const char* value, char* buffer, int size, const char* defaultText);
// Item `index` (from 0) of a list separated by `delimiter`; the default when it is shorter.
int TagFieldGetDelim(const char* value, char* buffer, int size, const char* defaultText,
                     int index, char delimiter);

int32_t TagFieldGetNumber(const char* value, int32_t defaultValue);
int64_t TagFieldGetNumber64(const char* value, int64_t defaultValue);
uint32_t TagFieldGetFlags(const char* value, uint32_t defaultValue);
uint32_t TagFieldGetAddress(const char* value, uint32_t defaultValue);
// Four-character code; the default also when the value starts with a blank or control.
uint32_t TagFieldGetToken(const char* value, uint32_t defaultValue);
// Seconds since 1970; the default for a missing or invalid value, the current time when the
// default is 0.
uint32_t TagFieldGetDate(const char* value, uint32_t defaultValue);
// The date plus `offset` seconds split into parts (month 1-12); 0, or -1 when the value is
// not a date. Every part pointer may be null.
int TagFieldGetDateParts(const char* value, int* year, int* month, int* day, int* hour,
                         int* minute, int* second, int32_t offset);
double TagFieldGetFloat(const char* value, double defaultValue);
// `$` hexadecimal or `^` 7-bit data: bytes decoded (the decoded length with a null buffer);
// -1 for any other value or a size below 1.
int TagFieldGetBinary(const char* value, void* buffer, int size);
// Fills `data` from a structure value by `format` and zero-fills the rest; bytes filled.
// A null `data` only counts (a negative size then allows 65535 bytes); a negative size with
// real data is refused with -1.
int TagFieldGetStructure(const char* value, void* data, int dataSize, const char* format);

// A null text deletes the key and returns 0.
int TagFieldSetString(char* record, int size, const char* key, const char* text);
int TagFieldSetRaw(char* record, int size, const char* key, const char* text);
int TagFieldSetNumber(char* record, int size, const char* key, int32_t number);
int TagFieldSetNumber64(char* record, int size, const char* key, int64_t number);
int TagFieldSetFlags(char* record, int size, const char* key, uint32_t bits);
int TagFieldSetAddress(char* record, int size, const char* key, uint32_t address);
int TagFieldSetToken(char* record, int size, const char* key, uint32_t code);
// Seconds 0 means now.
int TagFieldSetDate(char* record, int size, const char* key, uint32_t seconds);
// The date of the parts (month 1-12) minus `offset` seconds; -1 when they give no valid time.
int TagFieldSetDateParts(char* record, int size, const char* key, int year, int month, int day,
                         int hour, int minute, int second, int32_t offset);
int TagFieldSetFloat(char* record, int size, const char* key, double number);
int TagFieldSetBinary(char* record, int size, const char* key, const void* data, int length);
int TagFieldSetBinary7(char* record, int size, const char* key, const void* data, int length);
// A negative data size or null data (with a size above 0) is refused with -1.
int TagFieldSetStructure(char* record, int size, const char* key, const void* data,
                         int dataSize, const char* format);

// 0 when the field was removed, -1 when absent.
int TagFieldDelete(char* record, const char* key);
// 0, or -1 when the key is absent or the record would overflow.
int TagFieldRename(char* record, int size, const char* key, const char* newKey);
// Drops every field whose key `second` has and appends `second`: 1, 0 when `second` is null
// or empty, -1 (record unchanged) when it does not fit.
int TagFieldMerge(char* record, int size, const char* second);
// Rewrites the record's dividers in place; returns the new length.
int TagFieldDivide(char* record, char divider);

// One value for TagFieldFormat: a number or a text.
class TagFieldValue {
 public:
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  TagFieldValue(T number) : number_(static_cast<int64_t>(number)) {}  // NOLINT
  TagFieldValue(const char* text) : isText_(true), text_(text) {}     // NOLINT

  bool IsText() const { return isText_; }
  int64_t Number() const { return number_; }
  const char* Text() const { return text_; }

 private:
  bool isText_ = false;
  int64_t number_ = 0;
  const char* text_ = nullptr;
};

// Builds fields from `format`: `%s` text, `%d` or `#` number, `%t` code, `%a` address,
// `%f` flags, `%e` date, `%i` source record, `%x` its field as raw text, `%r` text unchanged;
// a blank writes a divider; a leading `~` appends, a leading `,` continues the last value.
// Stops at a value that does not fit or that the caller did not give. Returns the number of
// characters written.
int TagFieldFormat(char* record, int size, const char* format,
                   std::initializer_list<TagFieldValue> values = {});

// Key of the first field: its length, 0 when there is none.
int TagFieldGetFirstKey(const char* record, char* buffer, int size);
// Pointer just after the first field's `=` (null when there is none), its key copied into
// `keyBuffer` when given.
const char* TagFieldFirstField(const char* record, char* keyBuffer, int size);
// Value of the first field that has no key, leading blanks skipped; else the default.
const char* TagFieldGetUnnamed(const char* record, const char* defaultValue);

struct TagFieldStructItem {
  char type;   // 'b', 'w', 'l' or 's'
  int offset;  // byte offset in the structure
};
// Fills up to `count` items of a structure format; returns how many.
int TagFieldStructLayout(const char* format, TagFieldStructItem* list, int count);

// Copies at most size - 1 characters and terminates; returns the number copied.
int TagFieldCopy(char* destination, int size, const char* source);
