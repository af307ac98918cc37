/*
 * Turns a component file and a collision database into a live compartment, steps it on each update
 * and takes it apart again. Initialise runs Walk first, which checks the file's tables through a
 * RelocContext; the array building after it reads counts and offsets without testing them, so the
 * two cannot change places. The render node and the frame number come through three replaceable
 * function pointers shared by the whole program. BuildCollision is a separate later step, and
 * Unload, which the destructor also runs, undoes both.
 */
#include "object/compartments/compartment.h"

#include <algorithm>
#include <cstring>

#include "engine/image/reloc_context.h"
#include "object/collision/contact_list.h"
#include "object/compartments/partition_tree.h"
#include "object/scene/projectile.h"
#include "physics_kit/surface_table.h"

namespace {

constexpr uint32_t kComponentBlobAlignment = 128;
// Word 10 of a track definition, the same word FrameAnimDef holds as frameCount, so the frame
// count also sizes the entries behind the 44-byte head.
constexpr uint32_t kTrackDefCountAt = 40;
constexpr uint64_t kTrackEntryBytes = 28;
constexpr uint64_t kInstanceModelHeadBytes = 16;
constexpr uint64_t kInstanceModelEntryBytes = 80;
constexpr uint64_t kComponentRecordHeadBytes = 12;
constexpr uint64_t kComponentRecordEntryBytes = 20;

void CompartmentNoHook(CCompartment&) {}
uint32_t CompartmentNoFrames() { return 0; }

// These never hold null: the setters put the empty functions back instead, so callers call through
// them without a test.
CompartmentAttachHook gAttachHook = &CompartmentNoHook;
CompartmentDetachHook gDetachHook = &CompartmentNoHook;
CompartmentFrameCounter gFrameCounter = &CompartmentNoFrames;

// A count word of the file at offset; false (the walk failed) when absent or negative.
bool ComponentCount(RelocContext& walk, uint64_t at, const char* what, int32_t* count) {
  // Read as signed, so a stored 0xFFFFFFFF is -1 and is refused before it can enter a size sum.
  const auto stored = walk.image().Get<int32_t>(at);
  if (!stored || *stored < 0) {
    walk.Fail(std::string("the ") + what + " at " + std::to_string(at) + " has no valid count");
    return false;
  }
  *count = *stored;
  return true;
}

// Walks a target of head + count * entry bytes (sums in 64 bits).
bool ComponentSized(RelocContext& walk, uint32_t at, uint64_t bytes, const char* what) {
  // ResolveSized takes 32 bits, so the sum is tested before it is narrowed. A list count of
  // 0x40000000 needs 0x100000004 bytes, which would narrow to 4 and pass.
  if (bytes > UINT32_MAX) return walk.Fail(std::string("the ") + what + " passes the file's end");
  return walk.ResolveSized(at, static_cast<uint32_t>(bytes)).ok;
}

// Offset 0 means the file has no such table and passes. The count is proved to fit first (3 pairs
// take 4 + 24 = 28 bytes), then ResolveTable handles the pairs.
bool ComponentBlobTable(RelocContext& walk, uint32_t at) {
  if (at == 0) return true;
  int32_t count = 0;
  if (!ComponentCount(walk, at, "blob table", &count)) return false;
  return ComponentSized(walk, at, 4 + 8 * uint64_t(count), "blob table") && walk.ResolveTable(at);
}

// A counted list of offsets; each target walked by `each`.
template <typename Each>
bool ComponentList(RelocContext& walk, uint32_t at, const char* what, Each each) {
  if (at == 0) return true;
  int32_t count = 0;
  if (!ComponentCount(walk, at, what, &count)) return false;
  if (!ComponentSized(walk, at, 4 + 4 * uint64_t(count), what)) return false;
  // The whole list was sized above, so its entries are read without a test. A zero entry is an
  // empty slot and is skipped.
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t target = *walk.image().Get<uint32_t>(uint64_t{at} + 4 + 4 * uint64_t(i));
    // A callback has to record its failure in the walk as well, since Walk ignores this result and
    // asks walk.failed().
    if (target != 0 && !each(target)) return false;
  }
  return true;
}

// The pairs {offset, size} of a walked blob table.
struct ComponentBlob {
  uint32_t offset;
  uint32_t size;
};
// Valid only after Walk has accepted the file, as the reads are not tested. Pairs with offset 0
// are kept, so the caller must deal with them.
std::vector<ComponentBlob> ComponentBlobs(const ImageView& image, uint32_t at) {
  std::vector<ComponentBlob> blobs;
  if (at == 0) return blobs;
  const int32_t count = *image.Get<int32_t>(at);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t pair = uint64_t{at} + 4 + 8 * uint64_t(i);
    blobs.push_back({*image.Get<uint32_t>(pair), *image.Get<uint32_t>(pair + 4)});
  }
  return blobs;
}

// Also for a walked file only. Empty slots are dropped, so the result can be shorter than the
// stored count and its positions are not the stored ones.
std::vector<uint32_t> ComponentListTargets(const ImageView& image, uint32_t at) {
  std::vector<uint32_t> targets;
  if (at == 0) return targets;
  const int32_t count = *image.Get<int32_t>(at);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t target = *image.Get<uint32_t>(uint64_t{at} + 4 + 4 * uint64_t(i));
    if (target != 0) targets.push_back(target);
  }
  return targets;
}

}  // namespace

void Compartment_SetAttachHook(CompartmentAttachHook hook) { gAttachHook = hook ? hook : &CompartmentNoHook; }
void Compartment_SetDetachHook(CompartmentDetachHook hook) { gDetachHook = hook ? hook : &CompartmentNoHook; }
void Compartment_AttachWorldNode(CCompartment& compartment) { gAttachHook(compartment); }
bool Compartment_WorldNodeHooksInstalled() {
  // Both hooks must be replaced: with just one, nodes would be taken and not given back, or the
  // reverse.
  return gAttachHook != &CompartmentNoHook && gDetachHook != &CompartmentNoHook;
}
uint32_t Compartment_FrameCount() { return gFrameCounter(); }
CompartmentFrameCounter Compartment_FrameCounter() {
  // Null stands for the default, and the setter accepts null, so a caller can save the counter and
  // put it back later.
  return gFrameCounter == &CompartmentNoFrames ? nullptr : gFrameCounter;
}

void Compartment_SetFrameCounter(CompartmentFrameCounter counter) {
  gFrameCounter = counter ? counter : &CompartmentNoFrames;
}

CCompartment::CCompartment() = default;

CCompartment::~CCompartment() { Unload(); }

// Empties what Initialise builds and takes the compartment out of play. The root points into
// m_treeObjects, so the two are cleared together. It returns false so that a caller can return it
// directly; Initialise also uses it, with an empty reason, as its reset.
bool CCompartment::Refuse(const std::string& reason) {
  m_error = reason;
  m_animatedShapes.clear();
  m_tracks.clear();
  m_playStates.clear();
  m_treeObjects.clear();
  m_partitionRoot = nullptr;
  m_instanceModelCount = 0;
  m_swapShapeCount = 0;
  SetLive(false);
  return false;
}

bool CCompartment::AttachAndInitialise(const void* components, size_t size, const void* rtc) {
  // The node comes first because a successful Initialise ends in SetLive(true), which activates
  // it.
  Compartment_AttachWorldNode(*this);
  SetComponents(components, size);
  if (!Initialise(rtc)) {
    m_components = ImageView();
    // The hook runs before the reference is cleared, while the compartment still names the node to
    // be returned.
    gDetachHook(*this);
    m_pRenderNode.Clear();
    return false;
  }
  return true;
}

void CCompartment::SetLive(bool live) {
  // The flag is kept even without a node, so the same state can be applied to a node attached
  // later.
  m_live = live;
  RenderNode* node = m_pRenderNode.Get();
  if (node == nullptr) return;
  if (live && !node->IsActive()) {
    node->Activate();
  } else if (!live && node->IsActive()) {
    node->Deactivate();
  }
}

// Checks the file stage by stage and skips the remaining stages once one has failed. Its only
// products are the partition tree's objects and root; the other tables are read again by
// Initialise.
bool CCompartment::Walk() {
  const ImageView& image = m_components;
  if (image.bytes == nullptr || image.length < kComponentHeaderBytes) {
    return Refuse("the component file of " + std::to_string(image.length) +
                  " bytes is shorter than its header");
  }
  ComponentHeader h;
  image.Read(0, &h);
  RelocContext walk(image, kComponentHeaderBytes);
  walk.LimitDepth(kComponentTreeMaxDepth);
  if (h.dataAt != 0) walk.ResolveAligned(h.dataAt, h.dataSize, kComponentBlobAlignment);
  for (uint32_t table : {h.animatedShapesAt, h.swapShapesAt, h.swapShapes2At, h.keyedBlobsAt,
                         h.blobTableAAt, h.blobTableBAt}) {
    if (!walk.failed()) ComponentBlobTable(walk, table);
  }
  if (!walk.failed()) {
    ComponentList(walk, h.trackListAt, "track list", [&](uint32_t def) {
      int32_t count = 0;
      // The count lies inside the target, so it is read before the target's size is known. A
      // definition with 3 frames takes 44 + 3 * 28 = 128 bytes.
      return ComponentCount(walk, uint64_t{def} + kTrackDefCountAt, "track definition", &count) &&
             ComponentSized(walk, def, kFrameAnimDefSize + kTrackEntryBytes * uint64_t(count),
                            "track definition");
    });
  }
  if (!walk.failed()) {
    ComponentList(walk, h.instanceModelsAt, "instance-model list", [&](uint32_t model) {
      int32_t count = 0;
      if (!ComponentCount(walk, uint64_t{model} + 4, "instance model", &count) ||
          !ComponentSized(walk, model, kInstanceModelHeadBytes + kInstanceModelEntryBytes * uint64_t(count),
                          "instance model")) {
        return false;
      }
      // The model's first word is the offset of its own blob table. Reading it unchecked relies on
      // the size test above, which covers the 16-byte head.
      return ComponentBlobTable(walk, *image.Get<uint32_t>(model));
    });
  }
  for (uint32_t record : {h.recordAAt, h.recordBAt}) {
    if (walk.failed() || record == 0) continue;
    int32_t count = 0;
    if (ComponentCount(walk, uint64_t{record} + 4, "record", &count)) {
      ComponentSized(walk, record, kComponentRecordHeadBytes + kComponentRecordEntryBytes * uint64_t(count),
                     "record");
    }
  }
  SerialRecord* root = nullptr;
  if (!walk.failed() && h.partitionRootAt != 0) {
    bool ok = false;
    // The stored type decides what is built here, so the root's class is tested before the tree is
    // accepted.
    root = walk.ResolvePolymorphic(h.partitionRootAt, &ok);
    if (ok && root != nullptr && dynamic_cast<PartitionNode*>(root) == nullptr) {
      walk.Fail("the partition tree's root is not a partition node");
    }
  }
  if (walk.failed()) return Refuse(walk.error());
  // Ownership moves out of the walk only on success. m_partitionRoot is a plain pointer and stays
  // valid as long as m_treeObjects holds the objects.
  m_treeObjects = walk.TakeObjects();
  m_partitionRoot = dynamic_cast<PartitionNode*>(root);
  return true;
}

bool CCompartment::Initialise(const void* rtc) {
  // The RTC file is looked up for keyed blobs and instance models, but nothing is taken from it.
  (void)rtc;
  // Clears the results and error of an earlier call, so initialising again does not append to old
  // arrays.
  Refuse("");
  if (!Walk()) return false;
  const ImageView& image = m_components;
  ComponentHeader h;
  image.Read(0, &h);

  const std::vector<ComponentBlob> shapes = ComponentBlobs(image, h.animatedShapesAt);
  for (const ComponentBlob& blob : shapes) {
    // All blobs are tested before the first record is made. The minimum of 28 covers the last
    // field read below, bytes 24 to 27.
    if (blob.offset == 0 || blob.size < kAnimatedShapeBlobMinBytes) {
      return Refuse("an animated shape of " + std::to_string(blob.size) + " bytes is shorter than " +
                    std::to_string(kAnimatedShapeBlobMinBytes));
    }
  }
  // Reserved first: the records are linked into the program-wide list where they stand.
  m_animatedShapes.reserve(shapes.size());
  for (const ComponentBlob& blob : shapes) {
    const uint8_t* at = image.At(blob.offset, kAnimatedShapeBlobMinBytes);
    char name[4];
    std::memcpy(name, at, sizeof name);
    m_animatedShapes.emplace_back();
    MaterialAnimRecord& record = m_animatedShapes.back();
    record.SetName(name);
    record.m_mode = static_cast<char>(at[5]);
    // Copied bytewise because nothing here guarantees that a blob's offset is aligned for a 4-byte
    // read.
    std::memcpy(&record.m_frameCount, at + 16, 4);
    std::memcpy(&record.m_speed, at + 20, 4);
    float frame;
    std::memcpy(&frame, at + 24, 4);
    record.SetFrame(frame);
  }

  if (h.instanceModelsAt != 0) m_instanceModelCount = *image.Get<int32_t>(h.instanceModelsAt);
  if (h.swapShapesAt != 0 && h.swapShapes2At != 0) m_swapShapeCount = *image.Get<int32_t>(h.swapShapes2At);

  if (!m_shared) {
    // Both arrays grow together, since Update pairs them by index. Making a state may draw random
    // numbers, so the order of the tracks affects the program's random sequence.
    for (uint32_t def : ComponentListTargets(image, h.trackListAt)) {
      CompartmentTrack track;
      track.offset = def;
      FrameAnimDef_Read(image, def, &track.def);
      m_tracks.push_back(track);
      m_playStates.push_back(FrameAnimState_Make(track.def));
    }
  }
  SetLive(true);
  return true;
}

bool CCompartment::BuildCollision(const void* database, size_t size) {
  m_pCollisionDB = database;
  std::string reason;
  // m_database keeps pointers into the caller's memory, such as the surface records. A failure
  // here leaves the arrays and the live state alone, unlike Refuse.
  if (!PhysicsKit::ReadCollisionDatabase(database, size, &m_database, &reason)) {
    m_error = "the collision database is refused: " + reason;
    return false;
  }
  PhysicsKit::Vec3 min, max;
  m_pRigidBody = PhysicsKit::BuildCollision(m_database, static_cast<CGameObject*>(this), &min, &max);
  if (m_pRigidBody != nullptr) {
    // Kept so that Unload can tell whether the body's world still exists.
    m_worldSerial = PhysicsKit::WorldSerial();
    // Regrouped by axis: min (1, 2, 3) and max (4, 5, 6) are stored as 1, 4, 2, 5, 3, 6.
    const float bounds[6] = {min.x, max.x, min.y, max.y, min.z, max.z};
    std::copy(bounds, bounds + 6, m_bounds);
  }
  return true;
}

bool CCompartment::BuildSharedCollision(const void* database, size_t size) {
  if (!BuildCollision(database, size)) {
    // The table is program-wide, so a failed build also removes whatever was set before.
    SurfaceTable_Set(nullptr, 0);
    return false;
  }
  SurfaceTable_Set(m_database.surfaces, static_cast<uint32_t>(m_database.surfaceCount));
  // Marks this compartment as the one that must clear the table; a compartment built through
  // BuildCollision alone leaves it untouched on unload.
  m_setSurfaceTable = true;
  return true;
}

void CCompartment::Update(float dt) {
  for (MaterialAnimRecord& record : m_animatedShapes) record.StepFrameAnimation(dt);
  // Read once, so all tracks advance under the same frame stamp.
  const uint32_t stamp = gFrameCounter();
  for (size_t i = 0; i < m_tracks.size(); ++i) FrameAnimState_Advance(m_tracks[i].def, dt, stamp, m_playStates[i]);
  // With dt 1 the fade grows by about 0.0667, so it reaches 1 on the fifteenth update and stays
  // there.
  m_fade = std::min(1.0f, m_fade + dt * kFadePerTick);
}

void CCompartment::OnHitBy(CGameObject* source, ContactList& hit) {
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  const Contact* contact = hit.First();
  if (projectile == nullptr || contact == nullptr || contact->feature.surface == nullptr) return;
  // The triangle's fourth 16-bit word names its surface record.
  const uint32_t surface = contact->feature.surface->words[1] >> 16;
  const bool bullet = projectile->AsProjectileBullet() != nullptr;
  // Bullets go by the surface's flags and other projectiles by its name hash. When neither rule
  // matches, the hit is left as it is.
  if ((!bullet && SurfaceTable_GetNameHash(surface) == kPassThroughSurfaceName) ||
      (bullet && SurfaceTable_TestFlag0Or7(surface))) {
    projectile->PassThrough(hit);
  }
}

void CCompartment::Unload() {
  if (m_pRigidBody != nullptr) {
    // A world released since took the body with it.
    if (PhysicsKit::HasPhysicsWorld() && PhysicsKit::WorldSerial() == m_worldSerial) {
      PhysicsKit::RemoveBody(m_pRigidBody);
    }
    m_pRigidBody = nullptr;
  }
  // Done before the database is dropped, because the table points into its surface records.
  if (m_setSurfaceTable) {
    SurfaceTable_Set(nullptr, 0);
    m_setSurfaceTable = false;
  }
  m_pCollisionDB = nullptr;
  m_database = PhysicsKit::CollisionDatabase{};
  m_animatedShapes.clear();
  m_animatedShapes.shrink_to_fit();
  m_swapShapeCount = 0;
  m_tracks.clear();
  m_components = ImageView();
  // The node is deactivated before the hook returns it. Unload can run twice on one compartment,
  // explicitly and from the destructor, so the detach hook must accept one whose node reference is
  // already clear.
  SetLive(false);
  gDetachHook(*this);
  m_pRenderNode.Clear();
  m_playStates.clear();
  m_treeObjects.clear();
  m_partitionRoot = nullptr;
  m_live = false;
}
