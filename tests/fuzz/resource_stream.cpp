// Fuzz target for the resource stream reader: the input is a level stream, read from a file
// through the file system as the level loader reads it, with the platform layer's handlers
// (raw resources, animation banks, XML documents with their vocabularies), the occluders, the
// common and level data types with the drop tables, the static object types, the mesh-actor
// types with their attach points, the relocation tables (held, resolved and released as the
// level's load step does), the six runtime rig types (prepared and cleared after each
// stream as the AI's level steps do), the character factory's animated-object types (sorted,
// looked up and released as a level does), the controller tuning (its curves finite, or
// left as they were), the six smart-object types (linked at their last type record, walked as
// smart objects walk them and released as a level's end does), the strip types (each found
// by its id, a strip made of the first and fed points within its maximum, all emptied by the
// level's teardown), and a checking
// handler under "FuzzType" that holds the reader to its promises: every chunk and field lies
// within what holds it, a list arrives whole or is refused, and no field outgrows the window.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai/ai_data_types.h"
#include "ai/tactics.h"
#include "anim/anim_loading_hooks.h"
#include "anim/anim_registry.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "loading/resourcemanager/file_types.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "object/compartments/occluders.h"
#include "object/entity/state_machine.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "physics/xml_havok_vocabulary.h"
#include "platform/file_blocking.h"
#include "platform/filesys.h"
#include "platform/host_file.h"
#include "player/character_factory.h"
#include "player/controller.h"
#include "player/player_tuning.h"
#include "render/relocation_tables.h"
#include "render/strips.h"
#include "rtc/rtc_block.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/level/level_data.h"
#include "smart_object/smart_object_manager.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "resource stream check failed: %s\n", what);
    abort();
  }
}

uint32_t Touch(const uint8_t* data, uint32_t size) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

class CheckingHandler : public RQ::CResourceTypeHandler {
 public:
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override {
    Check(*typeKey == RQ::NameKey("FuzzType").value, "type key word");
    Check(!inList_, "entry begins inside a list");
    return (entryKey & 3) != 3;
  }
  bool OnFieldBegin(const uint32_t*, uint32_t, uint32_t size) override {
    Check(!inList_, "list begins inside a list");
    inList_ = true;
    size_ = size;
    delivered_ = 0;
    useBuffer_ = (fields_++ & 1) != 0;
    if (useBuffer_) buffer_.assign(size, 0);
    return true;
  }
  void* AllocateFieldBuffer(const uint32_t*, uint32_t, uint32_t size) override {
    Check(useBuffer_ && size == size_, "buffer asked for the list's size");
    return buffer_.data();
  }
  bool OnFieldChunk(const uint32_t*, uint32_t, const RQ::FieldChunk* chunk) override {
    Check(inList_, "chunk outside a list");
    Check(chunk->bytes > 0 && chunk->bytes <= RQ::ResourceManager::kWindowSize, "chunk size");
    delivered_ += chunk->bytes;
    Check(chunk->delivered == delivered_, "delivered count");
    Check(chunk->delivered + chunk->remaining == size_, "remaining count");
    if (useBuffer_) {
      Check(chunk->data >= buffer_.data() &&
                chunk->data + chunk->bytes <= buffer_.data() + buffer_.size(),
            "chunk in the buffer");
    }
    sum_ += Touch(chunk->data, chunk->bytes);
    if ((chunk->delivered & 0xF) == 0xF) {
      inList_ = false;
      return false;
    }
    return true;
  }
  void OnFieldEnd(const uint32_t*, uint32_t) override {
    Check(inList_ && delivered_ == size_, "a list ends whole");
    inList_ = false;
  }
  void OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* field) override {
    Check(!inList_, "field inside a list");
    const uint32_t size = RQ::Field::GetSize(*field);
    Check(size + RQ::kFieldHeaderSize <= RQ::ResourceManager::kWindowSize, "field fits");
    sum_ += Touch(RQ::Field::GetData(*field), size);
    for (uint32_t i = 0; i < RQ::Field::GetCount(*field) + 1; ++i) {
      sum_ += RQ::Field::GetUInt(*field, i);
    }
  }
  void OnEntryEnd(const uint32_t*, uint32_t) override { Check(!inList_, "entry ends in a list"); }
  bool WantsFieldBuffer() override { return useBuffer_; }

  // A stream may break off inside a list.
  void Reset() { inList_ = false; }

 private:
  bool inList_ = false;
  bool useBuffer_ = false;
  uint32_t fields_ = 0;
  uint32_t size_ = 0;
  uint32_t delivered_ = 0;
  uint32_t sum_ = 0;
  std::vector<uint8_t> buffer_;
};

CheckingHandler* gHandler = nullptr;
std::string gFolder;

void RemoveFolder() {
  unlink((gFolder + "/stream.str").c_str());
  rmdir(gFolder.c_str());
}

bool SetUp() {
  // The Havok vocabulary and the reader's refusals print on standard output; the fuzzer's own
  // output goes to standard error.
  Check(freopen("/dev/null", "w", stdout) != nullptr, "quiet standard output");
  MemoryManager_Startup();
  char pattern[] = "/tmp/agfx-fuzz-stream-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "temporary folder");
  gFolder = pattern;
  atexit(RemoveFolder);
  setdirectory(gFolder.c_str());
  FILESYS_init(0, 1500, 0);
  RQ::ResourceTypes_Init();
  RegisterFileTypes();
  AnimLoadingHooks_Install();
  GameXmlVocabularies_Register();
  XmlDetail_Register();
  XmlHavok_Register();
  SphericalCardOccluderType_Register();
  CreateLevelDataTables();
  Check(GetCommonData() != nullptr, "level data block");
  StaticObjectType_Register();
  CreateMeshActorTypeHandler();
  Check(RuntimeRig_RegisterTypes(), "rig handler");
  CreateFactory();
  Check(CCharacterFactory::Instance()->Records().Registered(), "animated-object handler");
  Controller::RegisterTuningType();
  SmartObjectTypeManager::Create();
  Check(TacticsList_RegisterType(), "tactics list handler");
  Check(ArchetypeType_Register(), "archetype handler");
  Check(MMGDefinitionType_Register(), "mounted-gun handler");
  RelocationTables_Init();
  Strips_Init();
  static RQ::NameKey key("FuzzType");
  gHandler = new CheckingHandler();
  RQ::ResourceTypes_Register(gHandler, &key);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  (void)ready;
  FILE* out = fopen("stream.str", "wb");
  Check(out != nullptr, "stream file");
  if (size > 0) fwrite(data, 1, size, out);
  fclose(out);

  NameRegistry::Init();
  ResourceTable::Create();
  Xml::HavokHandler::Reset();
  gHandler->Reset();

  int32_t file = 0;
  Check(FILE_openblocking("stream.str", kFileModeRead, kFilePriorityDefault, &file), "open");
  RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
  Check(reader != nullptr, "reader");
  // Each update either waits for a read or consumes bytes, so a stream ends in bounded time.
  for (long update = 0; !RQ::ResourceManager::IsDone(reader); ++update) {
    Check(update < 10000000, "the stream never ends");
    RQ::ResourceManager::Update(reader);
    Check(RQ::ResourceManager::GetBufferedBytes(reader) <= RQ::ResourceManager::kWindowSize +
                                                               RQ::ResourceManager::kCarrySize,
          "buffered bytes");
  }
  RQ::ResourceManager::Destroy(reader);
  FILE_closeblocking(file, kFilePriorityDefault);

  Check(Xml::HavokHandler::GetShapeCount() <= kXmlHavokShapes, "shape count");
  Check(GetCommonData()->listCount <= LevelData::kListCapacity, "list count");
  // The static object types are sorted and looked up as the pools' creation does, then
  // forgotten as at a level's end.
  CStaticObjectTypeHandler* types = StaticObjectTypes_Handler();
  Check(types->Count() <= types->Reserved(), "static types within their room");
  StaticObjectTypes_FixUp();
  for (int32_t i = 0; i < types->Count(); ++i) {
    Check(StaticObjectTypes_Find(types->At(i).modelId) != nullptr, "sorted static type found");
    Check(i == 0 || types->At(i - 1).modelId <= types->At(i).modelId, "static types sorted");
  }
  StaticObjectTypes_Clear();
  // The mesh-actor types as the objects stage finalises them; every attach point found lies
  // within its model. Then the level's end forgets them.
  CMeshActorTypeHandler* meshTypes = MeshActorTypes_Handler();
  MeshActorTypes_Finalise();
  Check(meshTypes->Count() <= kMeshActorTypeRecords, "mesh-actor records within their room");
  for (int32_t i = 0; i < meshTypes->Count(); ++i) {
    const MeshActorTypeRecord& record = meshTypes->At(i);
    Check(meshTypes->Find(record.id) != nullptr, "sorted mesh-actor type found");
    const CShapeInstance& shape = record.shapeInstance;
    Check(ShapeRecordLayout::kParts + uint64_t{shape.AttachPointCount()} * ShapeRecordLayout::kPartSize <=
                  record.modelSize ||
              shape.AttachPointCount() == 0,
          "attach points within their model");
    const uint32_t hashes[] = {0u, 0xFFFFFFFFu, RQ::NameKey("Muzzle").value};
    for (uint32_t hash : hashes) {
      const uint32_t index = shape.FindAttachPoint(hash);
      if (index == CShapeInstance::kNoAttachPoint) continue;
      const auto* point = reinterpret_cast<const uint8_t*>(
          shape.GetAttachPoint(static_cast<int32_t>(index)));
      Check(point != nullptr && index < shape.AttachPointCount(), "attach point found");
      Touch(point, sizeof(MeshAttachPoint));
    }
  }
  meshTypes->LevelEnd();
  // A relocation table held is resolved, its entries inside it; none of the buffers handed to
  // the reader stays out once the block is released.
  RtcBlock* holder = RelocationTables_GetHolder();
  for (uint32_t i = 0; holder->data() != nullptr && i < holder->GetCount(); ++i) {
    RtcRecord entry;
    Check(holder->GetEntry(static_cast<int32_t>(i), &entry), "held table's entry");
    Check(entry.size == 0 ||
              (entry.blob >= holder->data() && entry.blob + entry.size <= holder->data() + holder->length()),
          "entry inside its table");
    Touch(entry.blob, entry.size);
  }
  RelocationTables_ReleaseBlock();
  Check(holder->data() == nullptr && RelocationTables_Handler()->OutstandingBuffers() == 0,
        "relocation buffers given back");
  ShapeMap_Clear();
  // The rigs as the AI's level start and end take them.
  CRuntimeRigHandler* rigs = RuntimeRig_Handler();
  rigs->PrepareRigs();
  Check(rigs->LastPrepare().bound <= rigs->LastPrepare().points, "rig points bound");
  rigs->Clear();
  // The animated-object records as the pools' set-up and a level's end take them.
  CAnimObjectTypeHandler& objects = CCharacterFactory::Instance()->Records();
  Check(objects.Count() <= objects.Room(), "animated-object records within their room");
  objects.Sort();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    const AnimObjectRecord* record = objects.Find(objects.At(i).id);
    Check(record != nullptr && record->id == objects.At(i).id, "sorted record found");
    Check(i == 0 || objects.At(i - 1).id <= objects.At(i).id, "records sorted");
    if (record->shapeSet != nullptr) {
      std::string error;
      const auto table = HitBoxTable::View(*record->shapeSet, &error);
      for (uint32_t box = 0; table && box < table->Count(); ++box) {
        Check(table->JointName(box) != nullptr, "joint name of a registered collision block");
      }
    }
  }
  // The tactics lists as soldiers choose them: at most 16 found tactics each, within the room.
  CTacticsListHandler* lists = TacticsList_GetHandler();
  Check(lists->ListCount() <= kRecordTableMostRecords, "tactics lists within their cap");
  for (int32_t i = 0; i < lists->ListCount(); ++i) {
    const TacticsList* list = lists->List(i);
    Check(list->Count() >= 0 && list->Count() <= TacticsList::kMostTactics, "tactics a list");
    for (int32_t t = 0; t < list->Count(); ++t) Check(list->At(t) != nullptr, "a found tactic");
    Check(TacticsList_Choose(list->GetId()) != nullptr, "a list chosen by its id");
  }
  TacticsList_Clear();
  // Archetypes and mounted guns: never more records than their room, every filled one found.
  CArchetypeTypeHandler* archetypes = ArchetypeType_GetHandler();
  Check(archetypes->Count() <= archetypes->Capacity(), "archetypes within their room");
  if (archetypes->Count() > 0) {
    const AIArchetype* first = archetypes->FindById(0, 0);
    Check(first != nullptr, "an unknown key finds the first archetype");
    for (uint8_t flag : {first->mayBecomeCritical, first->option, first->nemesis, first->flagD}) {
      Check(flag <= 1, "a flag is 0 or 1");
    }
  }
  MMGDefinitionTable& guns = MMGDefinitionTable::Get();
  Check(guns.Count() <= guns.TotalCount(), "mounted guns within their room");
  for (int32_t i = 0; i < guns.Records().Count(); ++i) {
    const MMGDefinition* gun = guns.Records().At(i);
    Check(MMGDefinitionType_GetHandler()->FindByKey(gun->key) != nullptr, "a filled gun found");
  }
  ArchetypeType_FreeRecords();
  MMGDefinitionType_FreeRecords();
  CCharacterFactory::Instance()->ReleasePools();
  Kesta::Character::ClearSkeletonRegistry();
  // The controller tuning refuses a non-finite value: every point of both curves is finite.
  const PlayerTuning& tuning = GetPlayerTuning();
  for (const TuningCurve* curve : {&tuning.lookPitchCurve, &tuning.lookYawCurve}) {
    for (int i = 0; i < TuningCurve::kPointCount; ++i) {
      Check(std::isfinite(curve->ControlPoint(i).x) && std::isfinite(curve->ControlPoint(i).y),
            "finite look curve");
    }
  }
  ResetPlayerTuning();
  // The smart-object types: no null entry anywhere, every listed state with its definition
  // (its transitions and the final question), every target linked or never taken.
  const SmartObjectTypeManager* smart = SmartObjectTypeManager::Get();
  for (int32_t i = 0; i < smart->TypeCount(); ++i) {
    const SmartObjectTypeRecord* type = smart->TypeAt(i);
    Check(smart->FindType(type->id) != nullptr, "smart-object type found");
    for (const SOBHitPointThreshold* threshold : type->thresholds) {
      Check(threshold != nullptr, "linked threshold");
    }
    Check(type->initialState == nullptr || type->initialState->Has(kSOBFlagInitial),
          "initial state flagged");
    for (const SOBState* state : type->states) {
      Check(state != nullptr && state->definition != nullptr, "linked state with its definition");
      Check(state->definition->m_transitionCount ==
                static_cast<int32_t>(state->transitions.size()) + 1,
            "one transition per record and the question");
      for (const SOBStateTransition* transition : state->transitions) {
        Check(transition != nullptr, "linked transition");
        Check(transition->target == nullptr || smart->FindState(transition->target->id) != nullptr,
              "target state of the tables");
        if (transition->actionText != nullptr) {
          Touch(reinterpret_cast<const uint8_t*>(transition->actionText),
                static_cast<uint32_t>(std::strlen(transition->actionText)));
        }
      }
      for (const SOBLODLevel* lod : state->lodLevels) Check(lod != nullptr, "linked level of detail");
    }
  }
  SmartObjectTypes_Release();
  Check(smart->Counts().types == 0, "smart-object tables released");
  // The strip types: each found by its id; a strip of the first one keeps within its maximum
  // and the pool; the teardown leaves no type, no record and no strip.
  StripRegistry* strips = StripRegistry::Current();
  Check(strips != nullptr, "strip registry");
  for (const StripType& type : strips->Types()) {
    const StripType* found = strips->FindType(type.id);
    Check(found != nullptr && found->id == type.id, "strip type found by its id");
  }
  if (!strips->Types().empty()) {
    strips->InitPointPool(16);
    if (CEffectStrip* strip = strips->CreateStrip(strips->Types().front().id)) {
      for (int i = 0; i < 40; ++i) {
        strip->AddPoint(RQ::Vector3(static_cast<float>(i), 0.0f, 0.0f), RQ::Vector3(0.0f, 0.0f, 1.0f), 0, 0);
        if (i % 7 == 3) strip->AddBreak();
        strip->Update(1.0f);
      }
      Check(strip->Points().size() <= 16u, "a strip's points come from the pool");
      strips->DestroyStrip(strip);
    }
    Check(strips->FreeCount() == strips->PoolSize(), "every strip point given back");
  }
  strips->LevelTeardown();
  Check(strips->Types().empty() && strips->PoolSize() == 0, "strip types and pool torn down");
  // What a world teardown does: the raw-data copies are freed and nothing points into the
  // resource table any more.
  ClearLevelData();
  ResourceTable::ReleaseAll();
  NameRegistry::Shutdown();
  return 0;
}
