/*
 * Runs XML text through Expat and hands elements to the functions registered for them. Parse feeds
 * Expat, which calls OnStart and OnEnd; these hash the element name and pass it to the document
 * handler, whose stack decides which table entry receives it. When a document ends, Expat is set
 * up again and the handler reset, and after a failure the abandon functions run as well, so one
 * parser can take several documents in turn.
 */
#include "loading/xmlparser.h"

#include <climits>

#include "engine/name_hash.h"
#include "system/memory_manager.h"

namespace {

constexpr uint32_t kExpatAllocFlags = kHeapFromTop;
constexpr const char* kExpatAllocTag = "loading/xmlparser.cpp:Allocate";
constexpr const char* kExpatReallocTag = "loading/xmlparser.cpp:Reallocate";

// Converts a size_t to the pool's signed size. 0 becomes 1, so an empty request still asks for a
// block; above INT32_MAX the result is -1, which both callers turn into null, Expat's sign of
// exhausted memory.
int32_t PoolSize(size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return -1;
  return size == 0 ? 1 : static_cast<int32_t>(size);
}

void* ExpatAllocate(size_t size) {
  const int32_t bytes = PoolSize(size);
  if (bytes < 0) return nullptr;
  return PoolAlloc(kPoolSystem, kExpatAllocTag, bytes, kExpatAllocFlags, 0, 0);
}

void* ExpatReallocate(void* block, size_t size) {
  const int32_t bytes = PoolSize(size);
  if (bytes < 0) return nullptr;
  return SystemRealloc(kExpatReallocTag, block, bytes, kExpatAllocFlags);
}

void ExpatFree(void* block) { PoolFreeIfSet(kPoolSystem, block); }

// Always ended by a zero entry, so that a handler may keep a pointer to it.
XmlElementEntry gTopLevel[kXmlMaxTopLevelElements + 1] = {};
uint32_t gTopLevelCount = 0;

XmlElementEntry* FindTopLevel(uint32_t elementHash) {
  for (uint32_t i = 0; i < gTopLevelCount; ++i) {
    if (gTopLevel[i].elementHash == elementHash) return &gTopLevel[i];
  }
  return nullptr;
}

}  // namespace

// --- Top-level element table -----------------------------------------------------------------

bool XmlRegisterTopLevelElement(uint32_t elementHash, XmlStartFunction start,
                                XmlEndFunction end, XmlAbandonFunction abandon) {
  // Hash 0 ends the table, so an entry carrying it would hide those behind it. The handler calls
  // start and end without a null check.
  if (elementHash == 0 || start == nullptr || end == nullptr) return false;
  XmlElementEntry* entry = FindTopLevel(elementHash);
  if (entry == nullptr) {
    if (gTopLevelCount >= kXmlMaxTopLevelElements) return false;
    entry = &gTopLevel[gTopLevelCount++];
  }
  *entry = XmlElementEntry{elementHash, start, end, abandon};
  return true;
}

bool XmlUnregisterTopLevelElement(uint32_t elementHash) {
  XmlElementEntry* entry = FindTopLevel(elementHash);
  if (entry == nullptr) return false;
  XmlElementEntry* const last = &gTopLevel[gTopLevelCount - 1];
  // Closes the gap: removing the first of three moves slots 1 and 2 to 0 and 1, and clearing slot
  // 2 puts the terminator right behind the last entry. A pointer held into the table may then see
  // a different entry.
  for (; entry < last; ++entry) *entry = entry[1];
  *last = XmlElementEntry{};
  --gTopLevelCount;
  return true;
}

const XmlElementEntry* XmlTopLevelElements() { return gTopLevel; }

uint32_t XmlTopLevelElementCount() { return gTopLevelCount; }

void XmlVocabulary_AbandonDocument() {
  // Entries the broken document did not reach are called too, so an abandon function must cope
  // with having nothing under way.
  for (uint32_t i = 0; i < gTopLevelCount; ++i) {
    if (gTopLevel[i].abandon != nullptr) gTopLevel[i].abandon();
  }
}

// --- XmlDocumentHandler ------------------------------------------------------------------

XmlDocumentHandler::XmlDocumentHandler(const XmlElementEntry* table) : table_(table) {}

void XmlDocumentHandler::Reset() {
  depth = 0;
  current = nullptr;
  passedOver_ = 0;
  for (const XmlElementEntry*& slot : stack) slot = nullptr;
}

const XmlElementEntry* XmlDocumentHandler::Find(uint32_t elementHash) const {
  if (table_ == nullptr) return nullptr;
  for (const XmlElementEntry* entry = table_; entry->elementHash != 0; ++entry) {
    if (entry->elementHash == elementHash) return entry;
  }
  return nullptr;
}

void XmlDocumentHandler::ElementStart(XmlParser*, uint32_t elementHash, const char* name,
                                      const char** attributes) {
  // At depth 9 the next slot would be 10, outside the array. From there only a count is kept, and
  // the matching end tags bring it back to 0 before the stack is popped again.
  if (passedOver_ > 0 || depth + 1 >= kStackSize) {
    ++passedOver_;
    return;
  }
  if (current != nullptr && current->start(userData, elementHash, name, attributes)) {
    stack[++depth] = current;
    return;
  }
  // The entry in charge declined, or there was none. Without a match current becomes null but
  // still takes a stack level, and the children are looked up in the table in their turn. The
  // answer of this second start call is not used.
  current = Find(elementHash);
  if (current != nullptr) current->start(userData, elementHash, name, attributes);
  stack[++depth] = current;
}

void XmlDocumentHandler::ElementEnd(XmlParser*, uint32_t elementHash, const char* name) {
  if (passedOver_ > 0) {
    --passedOver_;
    return;
  }
  if (depth == 0) return;
  // The end call comes before the pop, while current is still the entry that got the start. With A
  // at level 1 and C at 2, ending C brings back stack[1], A; ending A brings back slot 0, which is
  // null.
  if (current != nullptr) current->end(userData, elementHash, name);
  current = stack[--depth];
}

// --- XmlParser -----------------------------------------------------------------------------

XmlParser::XmlParser(XmlDocumentHandler* handler)
    : handler_(handler), memory_{ExpatAllocate, ExpatReallocate, ExpatFree} {
  if (handler_ != nullptr) handler_->userData = this;
  CreateExpat();
}

XmlParser::~XmlParser() {
  // The vocabularies would otherwise go on writing into what the document named.
  if (inDocument_) EndDocument(true);
  if (handler_ != nullptr && handler_->userData == this) handler_->userData = nullptr;
  DestroyExpat();
}

bool XmlParser::CreateExpat() {
  if (expat_ != nullptr) return true;
  expat_ = XML_ParserCreate_MM(nullptr, &memory_, nullptr);
  if (expat_ == nullptr) return false;
  SetUpExpat();
  return true;
}

void XmlParser::SetUpExpat() {
  // The reset also drops the handlers and the user data, so both are set again after it. Expat
  // takes no further document after a final piece until it is reset.
  XML_ParserReset(expat_, nullptr);
  XML_SetUserData(expat_, this);
  XML_SetElementHandler(expat_, OnStart, OnEnd);
}

void XmlParser::DestroyExpat() {
  if (expat_ == nullptr) return;
  XML_ParserFree(expat_);
  expat_ = nullptr;
}

void XmlParser::EndDocument(bool failed) {
  inDocument_ = false;
  if (handler_ != nullptr) handler_->Reset();
  if (failed) XmlVocabulary_AbandonDocument();
}

bool XmlParser::Parse(const char* buffer, int32_t length, bool isFinal) {
  if (!CreateExpat()) return false;
  // A null buffer passes with length 0, so an empty final piece can close a document. A refusal
  // here leaves an open document as it was.
  if (length < 0 || (buffer == nullptr && length > 0)) return false;
  if (XML_Parse(expat_, buffer, length, isFinal ? 1 : 0) == XML_STATUS_ERROR) {
    SetUpExpat();
    EndDocument(true);
    return false;
  }
  if (isFinal) {
    SetUpExpat();
    EndDocument(false);
  } else {
    inDocument_ = true;
  }
  return true;
}

void XmlParser::OnStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto* parser = static_cast<XmlParser*>(userData);
  if (parser->handler_ == nullptr) return;
  parser->handler_->ElementStart(parser, Crc32StringUpper(name), name, attributes);
}

void XmlParser::OnEnd(void* userData, const XML_Char* name) {
  auto* parser = static_cast<XmlParser*>(userData);
  if (parser->handler_ == nullptr) return;
  parser->handler_->ElementEnd(parser, Crc32StringUpper(name), name);
}

bool XmlParser::ParseBufferMember(const char* buffer, uint32_t length, bool isFinal) {
  if (length > static_cast<uint32_t>(INT32_MAX)) return false;
  return Parse(buffer, static_cast<int32_t>(length), isFinal);
}

bool XmlParser::ParseFileMember(const char* name) {
  uint32_t size = 0;
  void* data = PoolLoadFile(kPoolGame, name, &size, 0);
  if (data == nullptr) return false;
  const bool parsed = ParseBufferMember(static_cast<const char*>(data), size, true);
  PoolFree(kPoolGame, data);
  return parsed;
}

bool XmlParser::ParseBuffer(const char* buffer, uint32_t length, bool isFinal) {
  XmlDocumentHandler handler;
  // Declared after the handler so that it is destroyed first, as its destructor still uses the
  // handler. With isFinal false the document is abandoned on return; one sent in pieces needs a
  // lasting parser and ParseBufferMember.
  XmlParser parser(&handler);
  return parser.ParseBufferMember(buffer, length, isFinal);
}

bool XmlParser::ParseFile(const char* name) {
  XmlDocumentHandler handler;
  XmlParser parser(&handler);
  return parser.ParseFileMember(name);
}
