// Fuzz target for the small XML reader: path search, sibling walks and every getter over
// texts as a gateway might send them. Every pointer handed back lies inside the text, and
// no getter stores more than it was given room for.
//
// Input: a path, a zero byte, then the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "online/services/xml_reader.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "xml reader check failed: %s\n", what);
    abort();
  }
}

struct Inside {
  const char* begin;
  const char* end;  // the terminator
  void operator()(const char* p) const {
    Check(p == nullptr || (p >= begin && p <= end), "a result lies inside the text");
  }
};

void Getters(const char* element, const Inside& inside) {
  char text[16];
  const int32_t length = XmlContentGetString(element, text, sizeof text, "default");
  Check(length >= -1 && length < static_cast<int32_t>(sizeof text), "string length");
  if (length >= 0) Check(std::strlen(text) <= static_cast<size_t>(length), "string stored");
  XmlContentGetInteger(element, 0);
  XmlContentGetAddress(element, 0);
  XmlContentGetToken(element, 0);
  XmlContentGetDate(element, 0);
  uint8_t bytes[8];
  const int32_t pairs = XmlContentGetBinary(element, bytes, sizeof bytes);
  Check(pairs <= static_cast<int32_t>(sizeof bytes), "binary within its buffer");
  XmlContentGetBinary(element, nullptr, 1 << 20);
  static const char* const kNames[] = {"name", "a", "xmlns", ""};
  for (const char* name : kNames) {
    inside(XmlAttribFind(element, name));
    const int32_t got = XmlAttribGetString(element, name, text, sizeof text, nullptr);
    Check(got >= -1 && got < static_cast<int32_t>(sizeof text), "attribute length");
    XmlAttribGetInteger(element, name, 0);
    XmlAttribGetToken(element, name, 0);
    XmlAttribGetDate(element, name, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string path = split == std::string::npos ? "a.b" : input.substr(0, split);
  const std::string text = split == std::string::npos ? input : input.substr(split + 1);
  const Inside inside{text.c_str(), text.c_str() + std::strlen(text.c_str())};

  const char* found = XmlFind(text.c_str(), path.c_str());
  inside(found);
  Getters(found, inside);
  inside(XmlContent(found));
  int steps = 0;
  for (const char* p = XmlFind(text.c_str(), path.substr(0, path.find('.')).c_str());
       p != nullptr && steps < 64; p = XmlSkip(p), ++steps) {
    inside(p);
    inside(XmlNext(p));
    Getters(p, inside);
    Check(XmlSkip(p) == nullptr || XmlSkip(p) > p, "a skip moves forward");
  }
  return 0;
}
