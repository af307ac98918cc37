/*
 * Reads smart-object types, states, transitions, thresholds and detail levels from resource data
 * into tables, then joins them by pointers. One handler per data type passes entries and fields to
 * a shared Impl, which stores ids and converted values while an entry is open. Completing the type
 * that fills its table triggers Link, so records of other kinds must be read before that or
 * references to them are dropped. Minimum hits come from a world node that may arrive before or
 * after the types. Create must precede loading; releasing the tables keeps the handlers for the
 * next level.
 */
#include "smart_object/smart_object_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/name_hash.h"
#include "loading/resourcemanager/file_types.h"
#include "object/compartments/anim_track.h"
#include "object/data/object_registries.h"
#include "object/data/world_entry.h"
#include "object/entity/state_machine.h"
#include "object/props/animated_prop.h"
#include "platform/print.h"
#include "smart_object/smart_object_states.h"
#include "system/memory_manager.h"

namespace {

// Indexed by SOBKind, so the order has to match that enum. The names serve both to register the
// handlers and to label warnings.
constexpr const char* kTypeNames[6] = {"SmartObjectType",        "SOBHitPointThresholdType",
                                       "SOBStateType",           "SOBLODLevelType",
                                       "SOBStateTransitionType", "SOBCustomPropertyType"};
// Null before Create and after Delete; the free functions further down test it, so they may be
// called at either time.
SmartObjectTypeManager* gSmartObjectTypeManager = nullptr;

// A text field's text: at most its size, never past a terminator; "" for none.
std::string FieldText(const RQ::FieldRecord* field) {
  const uint8_t* data = RQ::Field::GetData(field);
  const uint32_t size = RQ::Field::GetSize(field);
  std::string text;
  for (uint32_t i = 0; i < size && data[i] != 0; ++i) text.push_back(static_cast<char>(data[i]));
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  // Equal lengths are required first, which lets one index run over both texts.
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The match is exact, case included. Null and unknown text both give -1, which each caller below
// turns into its own default.
int32_t IndexIn(const char* text, const char* const* table, int32_t count) {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(text, table[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

// The manager's own types: fields of its implementation, so not file-local.
namespace sobtypes {

// The values index kTypeNames, handlers_ and both arrays of warning flags, so they have to run
// from 0 without gaps, with kKindCount last.
enum SOBKind : int32_t { kKindType, kKindThreshold, kKindState, kKindLod, kKindTransition,
                         kKindCustom, kKindCount };

// A state's clip: the track of the clip resource played over its frames, time 0 to 1 (the
// animated prop's player runs one frame a tick).
class SOBTrackClip final : public CTransformClip {
 public:
  explicit SOBTrackClip(const CAnimTrack* track) : track_(track) {}
  int32_t FrameCount() const override { return track_->GetFrameCount(); }
  float Length() const override { return 1.0f; }
  bool HasTranslation() const override { return true; }
  bool IsRelative() const override { return false; }
  // The first key is simply the track evaluated at time 0, so it agrees with what TranslationAt
  // gives there.
  RQ::Vector3 FirstTranslation() const override { return TranslationAt(0.0f); }
  RQ::Vector4 FirstRotation() const override { return RotationAt(0.0f); }
  RQ::Vector4 RotationAt(float time) const override {
    RQ::Quaternion q;
    track_->EvaluateRotation(q, FrameTime(time));
    return RQ::Vector4(q.x, q.y, q.z, q.w);
  }
  RQ::Vector3 TranslationAt(float time) const override {
    RQ::Vector3 out;
    track_->EvaluatePositionLinear(out, FrameTime(time));
    return out;
  }
  // The same time mapping as TranslationAt, but evaluated along the track's spline instead of
  // linearly between keys.
  RQ::Vector3 TranslationAtSecondForm(float time) const override {
    RQ::Vector3 out;
    track_->EvaluatePositionSpline(out, FrameTime(time));
    return out;
  }

 private:
  // Scales the clip's 0 to 1 time to track frames: on a 30-frame track, 0.5 becomes frame 15 and 1
  // becomes frame 30.
  float FrameTime(float time) const { return time * static_cast<float>(track_->GetFrameCount()); }
  // Not owned. The clip only reads the track, which has to outlive it.
  const CAnimTrack* track_;
};

}  // namespace sobtypes

using sobtypes::kKindCount;
using sobtypes::kKindCustom;
using sobtypes::kKindLod;
using sobtypes::kKindState;
using sobtypes::kKindThreshold;
using sobtypes::kKindTransition;
using sobtypes::kKindType;
using sobtypes::SOBKind;
using sobtypes::SOBTrackClip;

// ---- field value tables ----

float SOBDensityOf(const char* text) {
  static const char* const kNames[] = {"Aerogel", "Styrofoam",        "Wood", "Aluminum",
                                       "Steel",   "Lead", "Depleted Uranium"};
  static const float kValues[] = {1.1f, 10.1f, 100.1f, 1000.1f, 10000.1f, 100000.1f, 1000000.1f};
  const int32_t i = IndexIn(text, kNames, 7);
  // Unknown or missing text gets the value of "Aluminum".
  return i < 0 ? 1000.1f : kValues[i];
}

float SOBFrictionOf(const char* text) {
  static const char* const kNames[] = {"Slippery", "Smooth", "Normal", "Rough", "Sticky"};
  const int32_t i = IndexIn(text, kNames, 5);
  // The index gives steps of a quarter: "Slippery" is 0, "Normal" 0.5 and "Sticky" 1. Unknown text
  // gets the same 0.5 as "Normal".
  return i < 0 ? 0.5f : static_cast<float>(i) * 0.25f;
}

float SOBRestitutionOf(const char* text) {
  static const char* const kNames[] = {"Stiff", "Normal", "Bouncy"};
  const int32_t i = IndexIn(text, kNames, 3);
  // Steps of a half: "Stiff" is 0, "Normal" 0.5 and "Bouncy" 1, with unknown text again treated as
  // "Normal".
  return i < 0 ? 0.5f : static_cast<float>(i) * 0.5f;
}

uint8_t SOBPlaybackOf(const char* text) {
  static const char* const kNames[] = {"Once", "Loop", "Ping-Pong"};
  const int32_t i = IndexIn(text, kNames, 3);
  // The index itself is the stored mode, so reordering the names changes what the data means.
  // Unknown text plays as "Once".
  return static_cast<uint8_t>(i < 0 ? 0 : i);
}

uint8_t SOBBodyShapeOf(const char* text) {
  static const char* const kNames[] = {"Sphere", "Capsule", "Box", "Custom..."};
  const int32_t i = IndexIn(text, kNames, 4);
  // The fallback 2 is the index of "Box".
  return static_cast<uint8_t>(i < 0 ? 2 : i);
}

uint32_t SOBTeamOf(const char* text) {
  static const char* const kNames[] = {"NEUTRAL", "ALLIES", "AXIS"};
  const int32_t i = IndexIn(text, kNames, 3);
  // The index is the team number, and unknown text falls back to "NEUTRAL".
  return static_cast<uint32_t>(i < 0 ? 0 : i);
}

// Merges the category hashes into one bit mask, then looks for a layer whose mask is exactly that.
// "Player" alone gives 0x004 and layer 16; together with the category of bit 0x040 the mask is
// 0x044 and the layer 24.
uint32_t SOBLayerOfCategories(const uint32_t* hashes, uint32_t count) {
  // A category may stand for several bits: 0x7fe covers the bits of all the other rows together.
  static const struct {
    uint32_t hash;
    uint32_t bits;
  } kCategories[] = {
      {0xe84f776au, 0x100}, {0x41531fefu, 0x200}, {0x4a1ff687u, 0x7fe}, {0x4d163001u, 0x008},
      {0x3a5d68a8u, 0x040}, {0x3fd71a0du, 0x080}, {0xc0ba51f5u, 0x002}, {0xcb41d8f7u, 0x020},
      {0x9fb57f53u, 0x004},  // "Player"
      {0x83d1a4cau, 0x400},  // "SmartObjects"
      {0x9f418371u, 0x010},
  };
  static const struct {
    uint32_t mask;
    uint32_t layer;
  } kLayers[] = {{0x002, 19}, {0x004, 16}, {0x03c, 28}, {0x040, 18}, {0x044, 24},
                 {0x2c0, 27}, {0x380, 25}, {0x3fc, 29}, {0x43c, 26}, {0x43e, 23},
                 {0x6c2, 22}, {0x7fc, 30}};
  uint32_t mask = 0;
  // A null list is allowed and counts as having no categories.
  for (uint32_t i = 0; hashes != nullptr && i < count; ++i) {
    for (const auto& category : kCategories) {
      // A hash that no row has adds nothing to the mask, so unknown categories are ignored.
      if (category.hash == hashes[i]) mask |= category.bits;
    }
  }
  // Having no known category is kept apart from having a combination without a layer, which ends
  // in 0 below.
  if (mask == 0) return kSOBNoCollisionLayer;
  for (const auto& row : kLayers) {
    // The whole mask has to be equal; a row that covers only part of it does not count. 0x7fe, for
    // instance, has no row and gives 0.
    if (row.mask == mask) return row.layer;
  }
  return 0;
}

// ---- the manager ----

class SmartObjectTypeManager::Impl {
 public:
  // One handler per data type; each hands its records to the manager.
  class Handler final : public RQ::CResourceTypeHandler {
   public:
    // The handler keeps a plain pointer to the Impl that owns it, and its kind never changes after
    // construction.
    Handler(Impl* impl, SOBKind kind) : impl_(impl), kind_(kind) {}
    bool OnEntryBegin(const uint32_t*, uint32_t entryKey) override {
      return impl_->Begin(kind_, entryKey);
    }
    void OnField(const uint32_t*, uint32_t entryKey,
                 const RQ::FieldRecord* const* field) override {
      // Both levels of the pointer are tested here, so Impl::Field can use the record without a
      // test.
      if (field != nullptr && *field != nullptr) impl_->Field(kind_, entryKey, *field);
    }
    void OnEntryEnd(const uint32_t*, uint32_t entryKey) override { impl_->End(kind_, entryKey); }
    bool WantsFieldBuffer() override { return false; }
    bool OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) override {
      return impl_->Summary(kind_, count);
    }

   private:
    Impl* impl_;
    SOBKind kind_;
  };

  Impl() {
    // The handlers are made once and live as long as the Impl. Release leaves them alone, so they
    // stay registered from one level to the next.
    for (int32_t k = 0; k < kKindCount; ++k) handlers_[k] = new Handler(this, static_cast<SOBKind>(k));
  }
  // The handlers have to be unregistered before this runs, as Delete does, because the resource
  // system was given their addresses.
  ~Impl() {
    Release();
    for (Handler* handler : handlers_) delete handler;
  }

  void Register() {
    for (int32_t k = 0; k < kKindCount; ++k) {
      const RQ::NameKey key(kTypeNames[k]);
      RQ::ResourceTypes_Register(handlers_[k], &key);
    }
  }
  void Unregister() {
    for (int32_t k = 0; k < kKindCount; ++k) {
      const RQ::NameKey key(kTypeNames[k]);
      RQ::ResourceTypes_Unregister(&key);
    }
  }

  // Makes room in the table for the records the summary announces. Custom properties have no
  // table, so their summary is accepted and changes nothing.
  bool Summary(SOBKind kind, const RQ::TypeSummaryCount* count) {
    // A second summary adds room behind the records read: objects and links point into them.
    switch (kind) {
      case kKindType: return types_.AddRoom(count);
      case kKindThreshold: return thresholds_.AddRoom(count);
      case kKindState: return states_.AddRoom(count);
      case kKindLod: return lods_.AddRoom(count);
      case kKindTransition: return transitions_.AddRoom(count);
      case kKindCustom:
      case kKindCount: break;
    }
    return true;
  }

  bool Begin(SOBKind kind, uint32_t entryKey) {
    void* record = nullptr;
    switch (kind) {
      // A table that gives no record leaves the pointer null, and the entry is then answered with
      // false.
      case kKindType: record = types_.Begin(entryKey); break;
      case kKindThreshold: record = thresholds_.Begin(entryKey); break;
      case kKindState: record = states_.Begin(entryKey); break;
      case kKindLod: record = lods_.Begin(entryKey); break;
      // Counted at once, so that every text a transition was given is freed with the table.
      case kKindTransition: record = transitions_.BeginCounted(entryKey); break;
      // Custom properties are only counted: their fields are ignored and their end does nothing.
      case kKindCustom: ++customProperties_; return true;
      case kKindCount: break;
    }
    return record != nullptr;
  }

  void End(SOBKind kind, uint32_t entryKey) {
    switch (kind) {
      case kKindType:
        // Linking waits for the last expected type. With room for three types, the first two
        // completions only store their records and the third calls Link. An entry that Complete
        // refuses cannot trigger it.
        if (types_.Complete(entryKey) && types_.Full()) Link();
        break;
      case kKindThreshold: thresholds_.Complete(entryKey); break;
      case kKindState: states_.Complete(entryKey); break;
      case kKindLod: lods_.Complete(entryKey); break;
      case kKindTransition: transitions_.Complete(entryKey); break;
      case kKindCustom:
      case kKindCount: break;
    }
  }

  void Field(SOBKind kind, uint32_t entryKey, const RQ::FieldRecord* field) {
    // Cleared when the table has no open record for this entry, in which case the field is
    // refused. Custom properties leave it set, so their fields are passed over without a warning.
    bool open = true;
    switch (kind) {
      case kKindType:
        if (SmartObjectTypeRecord* r = types_.Open(entryKey)) TypeField(*r, field);
        else open = false;
        break;
      case kKindThreshold:
        if (SOBHitPointThreshold* r = thresholds_.Open(entryKey)) ThresholdField(*r, field);
        else open = false;
        break;
      case kKindState:
        if (SOBState* r = states_.Open(entryKey)) StateField(*r, field);
        else open = false;
        break;
      case kKindLod:
        if (SOBLODLevel* r = lods_.Open(entryKey)) LodField(*r, field);
        else open = false;
        break;
      case kKindTransition:
        if (SOBStateTransition* r = transitions_.Open(entryKey)) TransitionField(*r, field);
        else open = false;
        break;
      case kKindCustom:
      case kKindCount: break;
    }
    if (!open) WarnOnce(fieldWarned_[kind], "%s - field %08x of entry %08x outside an open entry refused\n",
                        kTypeNames[kind], RQ::Field::GetKey(field), entryKey);
  }

  void TypeField(SmartObjectTypeRecord& r, const RQ::FieldRecord* field) {
    namespace F = SOBField;
    switch (RQ::Field::GetKey(field)) {
      case F::kHitPoints: r.hitPoints = RQ::Field::GetUInt(field, 0); break;
      case F::kMinimumHits: {
        const std::string name = FieldText(field);
        const uint32_t hash = Crc32String(name.c_str());
        // The node holding the numbers may not have been read yet. The hash then waits under the
        // record's address, and OnNode fills in the value later; this works only because records
        // stay in place when a table grows.
        if (minimumHitsNode_ != nullptr) {
          r.minimumHits = MinimumHitsOf(minimumHitsNode_, hash);
        } else {
          waitingMinimumHits_[&r] = hash;
        }
        break;
      }
      case F::kDistance: r.distance = static_cast<float>(RQ::Field::GetUInt(field, 0)); break;
      // Only the ids are collected here, since the records they name may not have been read yet;
      // Link turns them into pointers.
      case F::kStates: AppendIds(r.stateIds, field); break;
      case F::kThresholds: AppendIds(r.thresholdIds, field); break;
      default: break;
    }
  }

  void ThresholdField(SOBHitPointThreshold& r, const RQ::FieldRecord* field) {
    switch (RQ::Field::GetKey(field)) {
      case SOBField::kPercentage: r.percentage = RQ::Field::GetUInt(field, 0); break;
      // Stored as the hash of the text, so events are compared as numbers afterwards.
      case SOBField::kThresholdEvent: r.event = Crc32String(FieldText(field).c_str()); break;
      default: break;
    }
  }

  void StateField(SOBState& r, const RQ::FieldRecord* field) {
    namespace F = SOBField;
    const uint32_t key = RQ::Field::GetKey(field);
    // Sets or clears one bit, so a later field with 0 takes back an earlier 1. The casts bring the
    // result back to 16 bits after integer promotion.
    const auto flag = [&](uint16_t bit) {
      if (RQ::Field::GetUInt(field, 0) != 0) {
        r.flags = static_cast<uint16_t>(r.flags | bit);
      } else {
        r.flags = static_cast<uint16_t>(r.flags & ~bit);
      }
    };
    switch (key) {
      case F::kTransitions: AppendIds(r.transitionIds, field); break;
      case F::kLodLevels: AppendIds(r.lodIds, field); break;
      case F::kDensity: r.mass = SOBDensityOf(FieldText(field).c_str()); break;
      case F::kFriction: r.friction = SOBFrictionOf(FieldText(field).c_str()); break;
      case F::kRestitution: r.restitution = SOBRestitutionOf(FieldText(field).c_str()); break;
      case F::kCategories: {
        // The hashes are gathered first because the layer depends on the whole combination and
        // cannot be built up value by value.
        std::vector<uint32_t> hashes;
        AppendIds(hashes, field);
        r.collisionLayer = SOBLayerOfCategories(hashes.data(), static_cast<uint32_t>(hashes.size()));
        break;
      }
      case F::kCollisionDefinition:
      // Two field keys feed the same member, so if an entry has both, the one read last stays.
      case F::kCollisionDefinitionAlt: r.collisionDefinition = RQ::Field::GetUInt(field, 0); break;
      case F::kPlayback: r.playbackMode = SOBPlaybackOf(FieldText(field).c_str()); break;
      case F::kBodyShape: r.bodyShape = SOBBodyShapeOf(FieldText(field).c_str()); break;
      case F::kTeam: r.team = SOBTeamOf(FieldText(field).c_str()); break;
      case F::kFlagPhysicsBody: flag(kSOBFlagPhysicsBody); break;
      case F::kFlagDynamic: flag(kSOBFlagDynamic); break;
      case F::kFlagModelOptionA: flag(kSOBFlagModelOptionA); break;
      case F::kFlagModelOptionB: flag(kSOBFlagModelOptionB); break;
      case F::kFlagInitial: flag(kSOBFlagInitial); break;
      case F::kFlagAITrackable: flag(kSOBFlagAITrackable); break;
      case F::kFlagBlocksNavigation: flag(kSOBFlagBlocksNavigation); break;
      case F::kFlagPassThrough: flag(kSOBFlagPassThrough); break;
      case F::kClip: r.clip = ClipOf(RQ::Field::GetUInt(field, 0)); break;
      case F::kClipEndEvent: r.clipEndEvent = RQ::Field::GetUInt(field, 0); break;
      case F::kRigId: r.rigId = RQ::Field::GetUInt(field, 0); break;
      case F::kMotionKind: {
        const std::string text = FieldText(field);
        // Any other text leaves motionKind at the value it had.
        if (EqualsIgnoringCase(text, "Rigid")) r.motionKind = 1;
        else if (EqualsIgnoringCase(text, "Skinned")) r.motionKind = 2;
        break;
      }
      case F::kAnimationBank: {
        uint32_t size = 0;
        r.animationBank = FindResourceByKey(RQ::Field::GetUInt(field, 0), &size);
        // The size is kept only for a bank that was found, so pointer and size are always both set
        // or both zero.
        r.animationBankSize = r.animationBank != nullptr ? size : 0;
        break;
      }
      case F::kModelShape: {
        uint32_t size = 0;
        r.modelShape = FindResourceByKey(RQ::Field::GetUInt(field, 0), &size);
        // Bind is called even when the shape was not found, with null and a size of 0, so the
        // instance does not stay bound to an earlier shape.
        r.modelInstance.Bind(r.modelShape, r.modelShape != nullptr ? size : 0);
        break;
      }
      default: break;
    }
  }

  void LodField(SOBLODLevel& r, const RQ::FieldRecord* field) {
    uint32_t size = 0;
    switch (RQ::Field::GetKey(field)) {
      case SOBField::kLodShape: r.shape = FindResourceByKey(RQ::Field::GetUInt(field, 0), &size); break;
      case SOBField::kLodResourceSize:
        // The lookup is made for its size alone, and the pointer is discarded.
        FindResourceByKey(RQ::Field::GetUInt(field, 0), &size);
        r.resourceSize = size;
        break;
      case SOBField::kLodResources:
        for (uint32_t i = 0; i < RQ::Field::GetCount(field); ++i) {
          // A resource that is not found is still added, as null, so positions in the list match
          // those in the field.
          r.resources.push_back(FindResourceByKey(RQ::Field::GetUInt(field, i), &size));
        }
        break;
      default: break;
    }
  }

  void TransitionField(SOBStateTransition& r, const RQ::FieldRecord* field) {
    switch (RQ::Field::GetKey(field)) {
      // The target is kept as the hash of its text, and Link looks up a state with that value as
      // its id.
      case SOBField::kTarget: r.targetHash = Crc32String(FieldText(field).c_str()); break;
      case SOBField::kTransitionEvent: r.event = Crc32String(FieldText(field).c_str()); break;
      case SOBField::kActionText: AppendActionText(r, FieldText(field)); break;
      default: break;
    }
  }

  // Joins repeated action fields into one text, a line for each, in the order they are read. The
  // record owns the pool memory, and Release frees it.
  static void AppendActionText(SOBStateTransition& r, const std::string& text) {
    const std::size_t old = r.actionText != nullptr ? std::strlen(r.actionText) : 0;
    // The extra 2 covers the joining newline and the terminator. Adding "cde" to "ab" needs 2 + 3
    // + 2 = 7 bytes; a first piece needs no newline and leaves one byte spare.
    const std::size_t bytes = old + text.size() + 2;
    // PoolAlloc takes a signed 32-bit size. A longer text is refused here, and the record keeps
    // what it had.
    if (bytes > static_cast<std::size_t>(INT32_MAX)) return;
    auto* joined = static_cast<char*>(
        PoolAlloc(kPoolSystem, "SOBStateTransition::Actions", static_cast<int32_t>(bytes)));
    // When the allocation fails, the old text is still in place, because it is freed only after
    // being copied.
    if (joined == nullptr) return;
    std::size_t at = 0;
    if (r.actionText != nullptr) {
      std::memcpy(joined, r.actionText, old);
      joined[old] = '\n';
      at = old + 1;
      PoolFree(kPoolSystem, r.actionText);
    }
    std::memcpy(joined + at, text.data(), text.size());
    joined[at + text.size()] = '\0';
    r.actionText = joined;
  }

  // Each value of a repeated field, in stream order.
  static void AppendIds(std::vector<uint32_t>& ids, const RQ::FieldRecord* field) {
    const uint32_t count = RQ::Field::GetCount(field);
    for (uint32_t i = 0; i < count; ++i) ids.push_back(RQ::Field::GetUInt(field, i));
  }

  static uint16_t MinimumHitsOf(const WorldEntry* node, uint32_t hash) {
    const int32_t value = FlexProp_GetInt(node->instance, hash);
    // Clamped before narrowing, or values would wrap: 70000 would become 4464 instead of 65535,
    // and -1 would become 65535 instead of 0.
    return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 65535));
  }

  // Answers null if the resource, its track or the clip cannot be had, which leaves the state
  // without a clip. Each successful call makes a new clip, even for a key seen before.
  const CTransformClip* ClipOf(uint32_t key) {
    uint32_t size = 0;
    const void* block = FindResourceByKey(key, &size);
    if (block == nullptr) return nullptr;
    CAnimTrack* track = AnimTrack_GetOrCreate(block, size);
    if (track == nullptr) return nullptr;
    auto* clip = new (std::nothrow) SOBTrackClip(track);
    // clips_ owns the clip; the state only points to it, and Release deletes it.
    if (clip != nullptr) clips_.push_back(clip);
    return clip;
  }

  // Links what was read since the last link.
  void Link() {
    ++links_;
    // Records linked earlier have to be skipped: their id lists are already emptied, so another
    // pass would clear their pointers and find nothing to put back.
    for (int32_t i = linkedTypes_; i < types_.Count(); ++i) {
      SmartObjectTypeRecord& type = *types_.At(i);
      type.thresholds.clear();
      type.states.clear();
      for (uint32_t id : type.thresholdIds) {
        if (SOBHitPointThreshold* threshold = thresholds_.Find(id)) {
          type.thresholds.push_back(threshold);
        } else {
          // A missing record shortens the list instead of leaving a null in it, so the stored
          // pointers can be used without a test.
          Drop(kKindThreshold, kKindType, "threshold", type.id, id);
        }
      }
      for (uint32_t id : type.stateIds) {
        SOBState* state = states_.Find(id);
        if (state == nullptr) {
          Drop(kKindState, kKindType, "state", type.id, id);
          continue;
        }
        type.states.push_back(state);
        // If several states carry the flag, the last one in the type's list becomes the initial
        // state.
        if (state->Has(kSOBFlagInitial)) type.initialState = state;
      }
      // The ids have served their purpose once the pointers are in place.
      type.thresholdIds.clear();
      type.stateIds.clear();
    }
    for (int32_t i = linkedStates_; i < states_.Count(); ++i) {
      SOBState& state = *states_.At(i);
      state.transitions.clear();
      state.lodLevels.clear();
      for (uint32_t id : state.transitionIds) {
        if (SOBStateTransition* transition = transitions_.Find(id)) {
          state.transitions.push_back(transition);
        } else {
          Drop(kKindTransition, kKindState, "transition", state.id, id);
        }
      }
      for (uint32_t id : state.lodIds) {
        if (SOBLODLevel* lod = lods_.Find(id)) {
          state.lodLevels.push_back(lod);
        } else {
          Drop(kKindLod, kKindState, "level of detail", state.id, id);
        }
      }
      state.transitionIds.clear();
      state.lodIds.clear();
    }
    // This table also counts transitions that were begun but never completed, and they are linked
    // like the others.
    for (int32_t i = linkedTransitions_; i < transitions_.Count(); ++i) {
      SOBStateTransition& transition = *transitions_.At(i);
      transition.target = states_.Find(transition.targetHash);
      if (transition.target == nullptr) {
        // The target stays null and the transition stays in the table. The kKindCustom slot is
        // borrowed for the warning flag because custom properties have no links of their own,
        // which keeps this warning separate from the one for a type's missing state.
        Drop(kKindCustom, kKindTransition, "target state", transition.id, transition.targetHash);
      }
    }
    // Runs last, once states, transitions and targets are all joined, so the definitions are built
    // from complete links.
    for (int32_t i = linkedTypes_; i < types_.Count(); ++i) BuildStateDefinitions(*types_.At(i));
    // The next Link starts from these counts, so states and transitions read after this one are
    // picked up then.
    linkedTypes_ = types_.Count();
    linkedStates_ = states_.Count();
    linkedTransitions_ = transitions_.Count();
  }

  // One warning per kind of link and level; `slot` picks the warning's flag.
  void Drop(SOBKind slot, SOBKind ownerKind, const char* what, uint32_t owner, uint32_t id) {
    // Counted before the warning check, so the total includes drops that print nothing.
    ++dropped_;
    WarnOnce(dropWarned_[slot], "%s - %08x names %s %08x, which no record has: dropped\n",
             kTypeNames[ownerKind], owner, what, id);
  }

  template <typename... Args>
  static void WarnOnce(bool& warned, const char* format, Args... args) {
    if (warned) return;
    warned = true;
    // The prefix is joined to the format, not to finished text, so the placeholders are still
    // filled by PRINT_print.
    std::string line = std::string("WARNING: ") + format;
    PRINT_print(kPrintChannelGeneral, line.c_str(), args...);
  }

  void OnNode(const WorldEntry* entry) {
    if (entry == nullptr) return;
    // Kept for types whose fields are read later, which then take their value directly in
    // TypeField.
    minimumHitsNode_ = entry;
    for (const auto& waiting : waitingMinimumHits_) {
      waiting.first->minimumHits = MinimumHitsOf(entry, waiting.second);
    }
    waitingMinimumHits_.clear();
  }

  // Frees everything read for a level and returns the Impl to its starting state, except for the
  // handlers. Also called by the destructor.
  void Release() {
    for (int32_t i = 0; i < states_.Count(); ++i) {
      SOBState& state = *states_.At(i);
      // Definitions, and the action texts below, are reached through the records, so they have to
      // be freed before the tables are released.
      delete state.definition;
      state.definition = nullptr;
    }
    for (int32_t i = 0; i < transitions_.Count(); ++i) {
      SOBStateTransition& transition = *transitions_.At(i);
      PoolFreeIfSet(kPoolSystem, transition.actionText);
      transition.actionText = nullptr;
    }
    // States still hold pointers to these clips at this point, but their table is released just
    // below without the clips being used again.
    for (SOBTrackClip* clip : clips_) delete clip;
    clips_.clear();
    types_.Release();
    thresholds_.Release();
    states_.Release();
    lods_.Release();
    transitions_.Release();
    customProperties_ = 0;
    // The counts have to return to 0 with the tables. If 40 types had been linked before, Link
    // would otherwise pass over the first 40 types of the next level.
    linkedTypes_ = linkedStates_ = linkedTransitions_ = 0;
    dropped_ = 0;
    links_ = 0;
    minimumHitsNode_ = nullptr;
    // The keys are addresses of records that have just been released, so none may be left for
    // OnNode to write through.
    waitingMinimumHits_.clear();
    // Cleared so that the next level can give each warning once again.
    for (bool& warned : fieldWarned_) warned = false;
    for (bool& warned : dropWarned_) warned = false;
  }

  RecordTable<SmartObjectTypeRecord> types_{"SmartObjectType"};
  RecordTable<SOBHitPointThreshold> thresholds_{"SOBHitPointThresholdType"};
  RecordTable<SOBState> states_{"SOBStateType"};
  RecordTable<SOBLODLevel> lods_{"SOBLODLevelType"};
  RecordTable<SOBStateTransition> transitions_{"SOBStateTransitionType"};
  int32_t customProperties_ = 0;
  // How many records of each table Link has already handled; all records below these indices have
  // their pointers set.
  int32_t linkedTypes_ = 0;
  int32_t linkedStates_ = 0;
  int32_t linkedTransitions_ = 0;
  int32_t dropped_ = 0;
  int32_t links_ = 0;
  const WorldEntry* minimumHitsNode_ = nullptr;
  // Types whose minimum hits wait for the node, each with the hash of the property to read from
  // it.
  std::unordered_map<SmartObjectTypeRecord*, uint32_t> waitingMinimumHits_;
  std::vector<SOBTrackClip*> clips_;
  bool fieldWarned_[kKindCount] = {};
  bool dropWarned_[kKindCount] = {};
  Handler* handlers_[kKindCount] = {};
};

SmartObjectTypeManager::SmartObjectTypeManager() : impl_(new Impl()) {}
SmartObjectTypeManager::~SmartObjectTypeManager() { delete impl_; }

void SmartObjectTypeManager::Create() {
  // A second call does nothing, so the handlers are not registered twice.
  if (gSmartObjectTypeManager != nullptr) return;
  gSmartObjectTypeManager = new SmartObjectTypeManager();
  gSmartObjectTypeManager->impl_->Register();
}

void SmartObjectTypeManager::Delete() {
  if (gSmartObjectTypeManager == nullptr) return;
  // Unregistering comes first, because deleting the manager destroys the handlers that the
  // resource system would otherwise still point to.
  gSmartObjectTypeManager->impl_->Unregister();
  delete gSmartObjectTypeManager;
  gSmartObjectTypeManager = nullptr;
}

SmartObjectTypeManager* SmartObjectTypeManager::Get() { return gSmartObjectTypeManager; }

const SmartObjectTypeRecord* SmartObjectTypeManager::FindType(uint32_t typeId) const {
  return impl_->types_.Find(typeId);
}

// The manager and its registrations stay, so another level can be read afterwards without calling
// Create. Pointers obtained from the Find methods do not outlive this call.
void SmartObjectTypeManager::ReleaseTables() { impl_->Release(); }

SmartObjectTypeCounts SmartObjectTypeManager::Counts() const {
  SmartObjectTypeCounts counts;
  counts.types = impl_->types_.Count();
  counts.thresholds = impl_->thresholds_.Count();
  counts.states = impl_->states_.Count();
  counts.lodLevels = impl_->lods_.Count();
  counts.transitions = impl_->transitions_.Count();
  counts.customProperties = impl_->customProperties_;
  counts.dropped = impl_->dropped_;
  counts.links = impl_->links_;
  return counts;
}

int32_t SmartObjectTypeManager::TypeCount() const { return impl_->types_.Count(); }
const SmartObjectTypeRecord* SmartObjectTypeManager::TypeAt(int32_t index) const {
  return impl_->types_.At(index);
}
const SOBState* SmartObjectTypeManager::FindState(uint32_t stateId) const {
  return impl_->states_.Find(stateId);
}
const SOBStateTransition* SmartObjectTypeManager::FindTransition(uint32_t transitionId) const {
  return impl_->transitions_.Find(transitionId);
}

void SmartObjectTypeManager::OnMinimumHitsNode(const WorldEntry* entry) { impl_->OnNode(entry); }

void SmartObjectTypes_PrintSummary(const char* levelName) {
  SmartObjectTypeCounts counts;
  // Without a manager the line is still printed, from default-constructed counts.
  if (gSmartObjectTypeManager != nullptr) counts = gSmartObjectTypeManager->Counts();
  PRINT_print(kPrintChannelGeneral,
              "SmartObjectTypeManager - level '%s': %d types, %d states, %d transitions, %d "
              "dropped\n",
              levelName != nullptr ? levelName : "", counts.types, counts.states,
              counts.transitions, counts.dropped);
}

const SmartObjectTypeRecord* SmartObjectTypes_Find(uint32_t typeId) {
  // Null means either that there is no manager or that no type has this id.
  return gSmartObjectTypeManager != nullptr ? gSmartObjectTypeManager->FindType(typeId) : nullptr;
}

void SmartObjectTypes_Release() {
  if (gSmartObjectTypeManager != nullptr) gSmartObjectTypeManager->ReleaseTables();
}

namespace {

void ReadMinimumHitsNode(WorldEntry* entry) {
  // A node read while no manager exists is ignored and not kept for one created later.
  if (gSmartObjectTypeManager != nullptr) gSmartObjectTypeManager->OnMinimumHitsNode(entry);
}

NodeType gMinimumHitsNodeType;
// The initialiser registers the node type before main. The node type object is declared above it
// because objects in one file are constructed in order of declaration.
const bool gMinimumHitsRegistered = [] {
  NodeType_Register(&gMinimumHitsNodeType, "SOBMinimumHits", ReadMinimumHitsNode);
  return true;
}();

}  // namespace

// True once this file's static initialisation has run; before that the flag is still zero and
// reads as false.
bool SmartObjectTypes_NodeTypeRegistered() { return gMinimumHitsRegistered; }
