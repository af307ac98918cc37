/*
 * Builds animation tables and bank states from raw images, checking ranges before reading.
 * State::Relocate walks the header, the transitions and the entries in one context, then relocates
 * the embedded table as an image of its own, and last builds the name index. The objects made on
 * the way are handed to the result, which the entry pointers depend on. A failure at any step
 * returns null with a reason, and the half-built object is freed.
 */
#include "anim/bank_state.h"

#include <algorithm>
#include <cstring>

#include "engine/image/reloc_context.h"

namespace Kesta {
namespace Character {

namespace {

// A bank is this header followed by one 4-byte offset per entry; a table is its 12-byte header
// followed by 8-byte pairs of hash and object offset.
constexpr uint32_t kStateHeaderBytes = 48;
constexpr uint32_t kStateEntryBytes = 16;
constexpr uint32_t kStateTransitionBytes = 16;
constexpr uint32_t kTableHeaderBytes = 12;
constexpr uint32_t kTableAlignment = 16;

// Lets a failing step set the reason and return in one statement. error is written without a test,
// so it must not be null.
std::unique_ptr<AnimationBank> BankFail(std::string* error, const std::string& reason) {
  *error = reason;
  return nullptr;
}

}  // namespace

// The 16-bit count at byte 8 sets the size to check: 3 entries need 12 + 3 * 8 = 36 bytes. Once
// that is proved, the reads in the loop need no test of their own.
std::unique_ptr<AnimationBank> AnimationBank::Relocate(const ImageView& table, std::string* error) {
  RegisterCharacterTypes();
  const auto count = table.Get<uint16_t>(8);
  if (!count) return BankFail(error, "the animation table is shorter than its header");
  const uint64_t extent = kTableHeaderBytes + 8ull * *count;
  if (!table.Contains(0, extent)) return BankFail(error, "the animation table is shorter than its entries");
  RelocContext context(table, static_cast<uint32_t>(extent));
  context.LimitDepth(kImageMaxDepth);
  auto bank = std::make_unique<AnimationBank>();
  bank->entries_.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint32_t hash = *table.Get<uint32_t>(kTableHeaderBytes + 8ull * i);
    const Object* object = ResolveTyped<Object>(context, *table.Get<uint32_t>(kTableHeaderBytes + 8ull * i + 4),
                                                "animation of the table");
    if (context.failed()) return BankFail(error, context.error());
    // Entries keep the order of the image, since ObjectAt addresses them by index.
    bank->entries_.push_back(Entry{hash, object});
  }
  // The bank takes the objects over from the context; entries_ holds bare pointers to them.
  bank->objects_ = context.TakeObjects();
  return bank;
}

// Sorts by hash because Find is a binary search; the sort is stable, so equal hashes stay in the
// order given. The objects are not taken over and must outlive the bank.
std::unique_ptr<AnimationBank> AnimationBank::Build(std::vector<std::pair<uint32_t, const Object*>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto bank = std::make_unique<AnimationBank>();
  for (const auto& entry : entries) bank->entries_.push_back(Entry{entry.first, entry.second});
  return bank;
}

// Needs the entries in ascending hash order. The range is half open: for hashes 10, 20, 30 and a
// search for 30, middle 1 is too small, low becomes 2 and the next probe hits. Among equal hashes
// the first one probed is answered, not necessarily the first stored.
const Object* AnimationBank::Find(uint32_t hash) const {
  uint32_t low = 0;
  uint32_t high = Count();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (entries_[middle].hash == hash) return entries_[middle].object;
    if (entries_[middle].hash < hash) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

std::unique_ptr<State> State::Relocate(const ImageView& image, std::string* error) {
  RegisterCharacterTypes();
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return nullptr;
  };
  // Reading the count at byte 40 first proves that 44 bytes are there, so the header words at
  // lower offsets can be read without further tests.
  const auto n = image.Get<uint32_t>(40);
  if (!n) return fail("the bank is shorter than its header");
  if (*image.Get<uint32_t>(8) != kMagic) return fail("it does not carry the word \"ASOb\"");
  // With 5 entries this is 48 + 5 * 4 = 68 bytes. The sum is 64 bits wide, so a huge count can't
  // wrap round to a small size.
  const uint64_t extent = kStateHeaderBytes + 4ull * *n;
  if (!image.Contains(0, extent)) return fail("the bank is shorter than its " + std::to_string(*n) + " entries");
  RelocContext context(image, static_cast<uint32_t>(extent));
  context.LimitDepth(kImageMaxDepth);
  auto state = std::make_unique<State>();
  state->image_ = image.bytes;

  // The shared table: its bytes are walked as an image of their own afterwards.
  const uint32_t tableOffset = *image.Get<uint32_t>(24);
  const uint32_t tableSize = *image.Get<uint32_t>(28);
  const Resolved table = context.ResolveAligned(tableOffset, tableSize, kTableAlignment);
  if (!table.ok) return fail(context.error());

  const Resolved transitions = context.ResolveObject(*image.Get<uint32_t>(32));
  if (!transitions.ok) return fail(context.error());
  if (transitions.offset != 0) {
    const auto m = image.Get<uint32_t>(transitions.offset);
    // The count is held against the image size before reserve, so a damaged count can't ask for a
    // huge allocation. Two transitions take 4 + 2 * 4 = 12 bytes here, plus their records.
    if (!m || !image.Contains(transitions.offset, 4 + 4ull * *m)) return fail("the transition table passes the bank's end");
    if (transitions.fresh && !context.Claim(transitions.offset, 4 + 4ull * *m)) return fail(context.error());
    state->transitions_.reserve(*m);
    for (uint32_t i = 0; i < *m; ++i) {
      const Resolved record = context.ResolveSized(*image.Get<uint32_t>(transitions.offset + 4 + 4ull * i),
                                                   kStateTransitionBytes);
      if (!record.ok) return fail(context.error());
      // Unlike an entry, a transition may not be empty: a zero offset fails the bank.
      if (record.offset == 0) return fail("transition " + std::to_string(i) + " has no record");
      state->transitions_.push_back(BankTransition{*image.Get<uint32_t>(record.offset),
                                                   *image.Get<uint32_t>(record.offset + 4),
                                                   *image.Get<uint32_t>(record.offset + 8)});
    }
  }

  // Sized up front and filled by index, so empty slots keep their place and later entries don't
  // shift.
  state->entries_.resize(*n);
  for (uint32_t i = 0; i < *n; ++i) {
    const Resolved entry = context.ResolveSized(*image.Get<uint32_t>(kStateHeaderBytes + 4ull * i), kStateEntryBytes);
    if (!entry.ok) return fail(context.error());
    if (entry.offset == 0) continue;  // an empty slot: no operation, no name
    Entry& out = state->entries_[i];
    out.present = true;
    // In the 16-byte entry the operation's offset is at byte 4 and the name field takes the last 8
    // bytes.
    out.operation = ResolveTyped<Operation>(context, *image.Get<uint32_t>(entry.offset + 4), "operation of an entry");
    if (context.failed()) return fail(context.error());
    uint8_t name[8];
    std::memcpy(name, image.bytes + entry.offset + 8, 8);
    if (!ResolveTextField(context, name, &out.name)) return fail(context.error());
  }
  state->objects_ = context.TakeObjects();

  if (table.offset != 0) {
    std::string tableError;
    // The table gets its own view, so its offsets count from the table's start and not from the
    // bank's.
    state->table_ = AnimationBank::Relocate(*image.Sub(table.offset, tableSize), &tableError);
    if (!state->table_) return fail("its animation table: " + tableError);
  }
  for (uint32_t i = 0; i < state->entries_.size(); ++i) {
    // A later entry of the same name takes the name over.
    if (state->entries_[i].name.text != nullptr) state->entryNames_[state->entries_[i].name.text] = i;
  }
  return state;
}

// A state without an image: its entries exist but are not present, and have neither operation nor
// name.
std::unique_ptr<State> State::Create(uint32_t entries, uint32_t transitionCount) {
  auto state = std::make_unique<State>();
  state->entries_.resize(entries);
  state->transitionCountGiven_ = transitionCount;
  return state;
}

// A null or empty name means entry 0, and this does not check that the state has one. An unknown
// name gives -1, so test for it before using the result as an index.
int32_t State::FindEntry(const char* name) const {
  if (name == nullptr || *name == '\0') return 0;
  const auto found = entryNames_.find(name);
  return found == entryNames_.end() ? -1 : static_cast<int32_t>(found->second);
}

// Searches the name index backwards, one name after another. If entries 1 and 4 share a name, the
// index holds 4, so asking for 1 gives "(unknown)". The text belongs to the state.
const char* State::GetEntryName(uint32_t index) const {
  for (const auto& named : entryNames_) {
    if (named.second == index) return named.first.c_str();
  }
  return "(unknown)";
}

}  // namespace Character
}  // namespace Kesta
