#include "loading/resourcemanager/FileTypeXML.h"

#include "loading/xmlparser.h"
#include "system/memory_manager.h"

namespace {

const RQ::NameKey& XmlTypeKey() {
  static const RQ::NameKey key("FileTypeXML");
  return key;
}

// The document of the entry being read; only one stream is read at a time.
uint8_t* gBuffer = nullptr;
uint32_t gSize = 0;

void FreeBuffer() {
  PoolFreeIfSet(kPoolSystem, gBuffer);
  gBuffer = nullptr;
  gSize = 0;
}

}  // namespace

FileTypeXML::FileTypeXML() { RQ::ResourceTypes_Register(this, &XmlTypeKey()); }

FileTypeXML::~FileTypeXML() {
  RQ::ResourceTypes_Unregister(&XmlTypeKey());
  FreeBuffer();
}

// A buffer left by an entry that a broken stream never finished is dropped here, so that
// each entry owns exactly one buffer.
bool FileTypeXML::OnEntryBegin(const uint32_t*, uint32_t) {
  FreeBuffer();
  return true;
}

void* FileTypeXML::AllocateFieldBuffer(const uint32_t*, uint32_t, uint32_t size) {
  FreeBuffer();
  if (size > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  gBuffer = static_cast<uint8_t*>(
      PoolAlloc(kPoolSystem, "xmldata", static_cast<int32_t>(size == 0 ? 1 : size), 0, 16));
  gSize = gBuffer != nullptr ? size : 0;
  return gBuffer;
}

void FileTypeXML::OnEntryEnd(const uint32_t*, uint32_t) {
  if (gBuffer != nullptr) XmlParser::ParseBuffer(reinterpret_cast<const char*>(gBuffer), gSize, true);
  FreeBuffer();
}

bool FileTypeXML::WantsFieldBuffer() { return true; }
