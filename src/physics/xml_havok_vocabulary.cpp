/*
 * Turns a stream of XML element events into a fixed array of collision shape records. Start events
 * write into the record just past the finished ones, and the end of certain shape elements closes
 * it by raising the count. The records and the count are file-wide state, so one parse at a time
 * can use them, with Reset before it and the getters after it.
 */
#include "physics/xml_havok_vocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "loading/xmlparser.h"
#include "loading/xmlparser_attributes.h"
#include "loading/xmlparser_tables.h"

namespace Xml {
namespace {

constexpr uint32_t kRoot = kXmlHavokRoot;
constexpr uint32_t kShapeKinds[] = {0xFD2D5F99u, 0xABB99ABFu, 0x9E0E0AB0u, 0xA501A101u,
                                    0x1E5A163Au};
// The shapes whose end finishes a record.
constexpr uint32_t kFinishingShapes[] = {0xABB99ABFu, 0x9E0E0AB0u, 0xA501A101u};
// An element's position here is its slot in the record's parameters, so the order matters:
// 0x05B52289 fills parameters[2].
constexpr uint32_t kParameters[4] = {0xCB84A9DCu, 0x7B4E879Fu, 0x05B52289u, 0xF1855934u};
constexpr uint32_t kVertex = 0x1909BEB3u;
constexpr uint32_t kPlane = 0x36E7EF30u;
constexpr uint32_t kRotation = 0xBDE6B029u;
constexpr uint32_t kTranslation = 0xEB968FDDu;
constexpr uint32_t kName = 0x952EF509u;
constexpr uint32_t kAccepted[] = {0xF8E1DF08u, 0x87212021u, 0x2E43862Eu, 0x08CB8649u,
                                  0x068F3880u};

XmlHavokShape gShapes[kXmlHavokShapes];
uint32_t gFinished = 0;

// Whether the element belongs to the shape data at all.
bool IsHavokElement(uint32_t hash) {
  return hash == kRoot || XmlContains(kAccepted, hash) || XmlContains(kShapeKinds, hash) ||
         XmlContains(kParameters, hash) || hash == kVertex || hash == kPlane ||
         hash == kRotation || hash == kTranslation || hash == kName;
}

// Entries of out past count are left untouched, so callers that read three axes set the fourth
// themselves.
void ReadAxes(const char** attributes, int count, float out[4]) {
  for (int i = 0; i < count; ++i) XmlAttrFloat(attributes, kXmlAxes[i], &out[i]);
}

// The file's rotation has its fourth value negated; a rotation of no usable length is none.
void ReadRotation(const char** attributes, float out[4]) {
  float q[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  ReadAxes(attributes, 4, q);
  // For example, 0, 0, 3, -4 becomes 0, 0, 3, 4 with length 5, and is stored as 0, 0, 0.6, 0.8.
  q[3] = -q[3];
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // The negated comparison also catches a NaN length, which a plain length <= 0 would let through
  // to the division.
  if (!(length > 0.0f) || !std::isfinite(length)) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = q[i] / length;
}

// Vertices and planes beyond a record's room are dropped.
void AppendPoint(float (*points)[4], uint32_t* count, uint32_t capacity, int axes,
                 const char** attributes) {
  if (*count >= capacity) return;
  float* point = points[*count];
  std::fill(point, point + 4, 0.0f);
  ReadAxes(attributes, axes, point);
  ++*count;
}

}  // namespace

bool HavokHandler::ElementStart(void*, uint32_t hash, const char* name,
                                const char** attributes) {
  // Keeps the index below inside the array: once 16 records are finished there is no open one to
  // fill.
  if (gFinished >= kXmlHavokShapes) return false;
  if (!IsHavokElement(hash)) {
    std::printf("!!! Xml::HavokHandler::ElementStart: Unhandled element %s\n", name);
    return true;
  }
  XmlHavokShape& shape = gShapes[gFinished];
  if (XmlContains(kShapeKinds, hash)) {
    // Two of the five kinds do not finish a record at their end, so a later shape element can
    // still overwrite the kind in the same record.
    shape.kind = hash;
    return true;
  }
  const int32_t parameter = XmlIndexOf(kParameters, hash);
  if (parameter >= 0) {
    XmlAttrAbsFloat(attributes, kXmlValueAttribute, &shape.parameters[parameter]);
    return true;
  }
  switch (hash) {
    case kVertex:
      AppendPoint(shape.vertices, &shape.vertexCount, kXmlHavokShapeVertices, 3, attributes);
      return true;
    case kPlane:
      AppendPoint(shape.planes, &shape.planeCount, kXmlHavokShapePlanes, 4, attributes);
      return true;
    case kRotation:
      ReadRotation(attributes, shape.rotation);
      return true;
    case kTranslation:
      ReadAxes(attributes, 3, shape.translation);
      shape.translation[3] = 0.0f;
      return true;
    case kName:
      XmlAttrKeyUpper(attributes, kXmlValueAttribute, &shape.nameKey);
      return true;
    default:  // the root and the accepted elements carry nothing
      return true;
  }
}

bool HavokHandler::ElementEnd(void*, uint32_t hash, const char* name) {
  if (XmlContains(kFinishingShapes, hash)) {
    // The cap keeps a further end event from raising the count past the array that GetShapes
    // exposes.
    if (gFinished < kXmlHavokShapes) ++gFinished;
    return true;
  }
  if (!IsHavokElement(hash)) {
    std::printf("!!! Xml::HavokHandler::ElementEnd: Unhandled element %s\n", name);
  }
  return true;
}

void HavokHandler::Reset() {
  std::fill(std::begin(gShapes), std::end(gShapes), XmlHavokShape{});
  gFinished = 0;
}

uint32_t HavokHandler::GetShapeCount() { return gFinished; }

// Only the first GetShapeCount() entries are finished, and the next Reset wipes them in place, so
// a caller must copy what it wants to keep.
const XmlHavokShape* HavokHandler::GetShapes() { return gShapes; }

}  // namespace Xml

bool XmlHavok_Register() {
  return XmlRegisterTopLevelElement(kXmlHavokRoot, Xml::HavokHandler::ElementStart,
                                    Xml::HavokHandler::ElementEnd);
}
