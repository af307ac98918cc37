#pragma once

// The XML data files are parsed by Expat through this thin glue: no document tree is built.
// Element names become their upper-case CRC-32 and are dispatched through a table of
// top-level elements to start and end functions, which read attributes by the hash of their
// names and write straight into the game's records. Element text is never read.

#include <expat.h>

#include <cstdint>

class XmlParser;

// A start function answers true when it accepts the element: the element and its children
// then stay with the same entry. The user data is the XmlParser.
using XmlStartFunction = bool (*)(void* userData, uint32_t elementHash, const char* name,
                                  const char** attributes);
using XmlEndFunction = bool (*)(void* userData, uint32_t elementHash, const char* name);

// Called when a document breaks off, so that nothing it named is written after it.
using XmlAbandonFunction = void (*)();

struct XmlElementEntry {
  uint32_t elementHash;
  XmlStartFunction start;
  XmlEndFunction end;
  XmlAbandonFunction abandon;  // may be null
};

// The vocabularies live with the modules that own what they fill; each registers its
// top-level elements by an explicit call at start-up.
constexpr uint32_t kXmlMaxTopLevelElements = 16;

// Adds the element, or replaces the entry already registered under its hash. False for hash
// 0, a missing start or end function, or a full table.
bool XmlRegisterTopLevelElement(uint32_t elementHash, XmlStartFunction start,
                                XmlEndFunction end, XmlAbandonFunction abandon = nullptr);
// False when the hash is not registered. Entries after it keep their order.
bool XmlUnregisterTopLevelElement(uint32_t elementHash);
// The registered top-level elements in the order of registration, ended by an entry with
// hash 0.
const XmlElementEntry* XmlTopLevelElements();
uint32_t XmlTopLevelElementCount();

// A document broke off: every registered abandon function runs.
void XmlVocabulary_AbandonDocument();

// Follows which entry is in charge of the element being parsed.
class XmlDocumentHandler {
 public:
  // Slot 0 is never written, so a document may nest 9 elements deep; elements below that
  // are passed over with their content.
  static constexpr uint32_t kStackSize = 10;

  explicit XmlDocumentHandler(const XmlElementEntry* table = XmlTopLevelElements());
  virtual ~XmlDocumentHandler() = default;

  virtual void ElementStart(XmlParser* parser, uint32_t elementHash, const char* name,
                            const char** attributes);
  virtual void ElementEnd(XmlParser* parser, uint32_t elementHash, const char* name);

  // Back to rest, for the next document.
  void Reset();

  uint32_t depth = 0;
  const XmlElementEntry* current = nullptr;
  void* userData = nullptr;
  const XmlElementEntry* stack[kStackSize] = {};

 private:
  const XmlElementEntry* Find(uint32_t elementHash) const;

  const XmlElementEntry* table_;
  // Elements open below the deepest stack level.
  uint32_t passedOver_ = 0;
};

class XmlParser {
 public:
  // Expat's memory comes from the SYSTEM pool.
  explicit XmlParser(XmlDocumentHandler* handler);
  // A document still open is abandoned, as a broken one is.
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Hands Expat the next piece of a document. On an Expat error the parser is set up afresh
  // for a new document and the result is false; what the document wrote stays written.
  bool Parse(const char* buffer, int32_t length, bool isFinal);

  // A whole file loaded into the GAME pool and parsed as one final buffer; a file that
  // cannot be loaded is skipped (false).
  static bool ParseFile(const char* name);
  bool ParseFileMember(const char* name);
  // The same over a buffer already in memory.
  static bool ParseBuffer(const char* buffer, uint32_t length, bool isFinal);
  bool ParseBufferMember(const char* buffer, uint32_t length, bool isFinal);

  XmlDocumentHandler* Handler() const { return handler_; }

 private:
  bool CreateExpat();
  void SetUpExpat();
  void DestroyExpat();
  // A document ended, well or badly: the handler and the vocabularies are at rest again.
  void EndDocument(bool failed);

  static void OnStart(void* userData, const XML_Char* name, const XML_Char** attributes);
  static void OnEnd(void* userData, const XML_Char* name);

  XmlDocumentHandler* handler_;
  XML_Parser expat_ = nullptr;
  XML_Memory_Handling_Suite memory_;
  // A document has been begun and not yet ended.
  bool inDocument_ = false;
};
