#pragma once

// A compartment: one loaded section of the level's static world, made from its component file
// (a relocatable block of tables, animated shapes, material-animation tracks, instance models
// and a partition tree) and its collision database. The file is walked once and checked whole;
// nothing is written into it. The streamer makes the shared and the base compartment and
// updates them once per frame. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/image/serial_record.h"
#include "object/compartments/anim_track.h"
#include "object/compartments/material_anim.h"
#include "object/render/render_node.h"
#include "object/scene/game_object.h"
#include "physics_kit/collision_database.h"

class PartitionNode;

constexpr uint32_t kComponentHeaderBytes = 100;
// Real trees are shallow; a deeper one is damaged (the walk recurses).
constexpr uint32_t kComponentTreeMaxDepth = 256;
constexpr uint32_t kAnimatedShapeBlobMinBytes = 28;
// The surface name a projectile without a bullet goes through.
constexpr uint32_t kPassThroughSurfaceName = 0x61F11F71;

// The stored header: 25 words, offsets from the file's start (0 for none).
struct ComponentHeader {
  uint32_t word0, word1;
  uint32_t dataAt, dataSize;
  uint32_t word4;
  uint32_t animatedShapesAt;
  uint32_t word6;
  uint32_t swapShapesAt;
  uint32_t word8;
  uint32_t swapShapes2At;
  uint32_t word10;
  uint32_t keyedBlobsAt;
  uint32_t word12;
  uint32_t blobTableAAt;
  uint32_t word14;
  uint32_t blobTableBAt;
  uint32_t word16;
  uint32_t instanceModelsAt;
  uint32_t word18;
  uint32_t trackListAt;
  uint32_t word20;
  uint32_t recordAAt, recordBAt;
  uint32_t partitionRootAt;
  uint32_t word24;
};
static_assert(sizeof(ComponentHeader) == kComponentHeaderBytes, "the stored header");

// One material-animation track definition of the file and its play state.
struct CompartmentTrack {
  uint32_t offset = 0;
  FrameAnimDef def;
  uint8_t targets[20] = {};  // the definition's small record, kept beside the file
};

class CCompartment : public CGameObject {
 public:
  static constexpr float kFadePerTick = 0.016683351f * 4.0f;

  CCompartment();
  ~CCompartment() override;
  CCompartment(const CCompartment&) = delete;
  CCompartment& operator=(const CCompartment&) = delete;

  // Makes the compartment's world node, keeps the file and initialises (the streamer's call
  // for every compartment it builds). False (and nothing kept) for a damaged file.
  bool AttachAndInitialise(const void* components, size_t size, const void* rtc);
  // Walks and checks the kept file, then builds the arrays. The shared compartment builds no
  // play states. False with error() for a damaged file; the compartment stays not live.
  bool Initialise(const void* rtc);
  // The body of the collision database, which must outlive the compartment's use of it. A
  // database without a mesh leaves no body and the bounds as they were. False with error()
  // for a damaged database.
  bool BuildCollision(const void* database, size_t size);
  // The shared compartment's collision: BuildCollision, then the program-wide surface table
  // set to the database's surface records (cleared when it has none). The table points into
  // the database, so the shared compartment's unload clears it again.
  bool BuildSharedCollision(const void* database, size_t size);
  void Update(float dt) override;
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  CollisionShape* GetCollisionShape() override { return nullptr; }
  CollisionShape* GetSecondaryCollisionShape() override { return GetCollisionShape(); }
  void Unload();
  // Live and its node active, or neither (a node the pools' reset took is left alone).
  void SetLive(bool live);

  void SetComponents(const void* components, size_t size) { m_components = ImageView(components, size); }
  void SetShared(bool shared) { m_shared = shared; }
  bool IsShared() const { return m_shared; }
  const std::string& error() const { return m_error; }

  int32_t m_cellX = -1;
  int32_t m_cellY = -1;
  uint32_t m_cellId = 0;
  const void* m_pCollisionDB = nullptr;
  PhysicsKit::Collidable* m_pRigidBody = nullptr;
  bool m_live = false;
  float m_bounds[6] = {};  // min x, max x, min y, max y, min z, max z
  float m_lodDistances[2] = {10000.0f, 10001.0f};
  float m_fade = 0.0f;
  uint32_t m_frameNumber = 0;
  // The world node it hangs under; reads null once the render pools were reset or destroyed.
  RenderNodeRef m_pRenderNode;

  const ImageView& components() const { return m_components; }
  const std::vector<MaterialAnimRecord>& animatedShapes() const { return m_animatedShapes; }
  int32_t instanceModelCount() const { return m_instanceModelCount; }
  int32_t swapShapeCount() const { return m_swapShapeCount; }
  const std::vector<CompartmentTrack>& tracks() const { return m_tracks; }
  const std::vector<FrameAnimState>& playStates() const { return m_playStates; }
  PartitionNode* partitionRoot() const { return m_partitionRoot; }
  const PhysicsKit::CollisionDatabase& database() const { return m_database; }

 private:
  bool Walk();
  bool Refuse(const std::string& reason);

  ImageView m_components;
  PhysicsKit::CollisionDatabase m_database;
  uint64_t m_worldSerial = 0;  // the world the body was added to
  bool m_setSurfaceTable = false;
  bool m_shared = false;
  std::string m_error;
  std::vector<MaterialAnimRecord> m_animatedShapes;
  int32_t m_instanceModelCount = 0;
  int32_t m_swapShapeCount = 0;
  std::vector<CompartmentTrack> m_tracks;
  std::vector<FrameAnimState> m_playStates;
  std::vector<std::unique_ptr<SerialRecord>> m_treeObjects;
  PartitionNode* m_partitionRoot = nullptr;
};

// The world render node a compartment hangs under: the level's side installs a hook that takes
// one from the render-node pools into m_pRenderNode (the shared compartment's is the program's
// shared-compartment node). Without one nothing is attached and m_pRenderNode stays null.
using CompartmentAttachHook = void (*)(CCompartment& compartment);
void Compartment_SetAttachHook(CompartmentAttachHook hook);
void Compartment_AttachWorldNode(CCompartment& compartment);
// Returns the compartment's node to its pool (the same hook's pair); nothing by default.
using CompartmentDetachHook = void (*)(CCompartment& compartment);
void Compartment_SetDetachHook(CompartmentDetachHook hook);
// Whether hooks other than the defaults are installed (start-up checks).
bool Compartment_WorldNodeHooksInstalled();

// The game's frame counter that stamps the play states; 0 until the world installs it.
using CompartmentFrameCounter = uint32_t (*)();
void Compartment_SetFrameCounter(CompartmentFrameCounter counter);
// The installed counter's frame (0 without one).
uint32_t Compartment_FrameCount();
// The installed counter; null without one.
CompartmentFrameCounter Compartment_FrameCounter();
