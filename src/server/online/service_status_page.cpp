/*
 * Builds a complete HTTP response around an XML status document and hands that same text to GET
 * requests. ReportStatus rebuilds page_ on each call, while HandleRequest only copies it, so an
 * answer shows the state of the latest report. Until the first report, and after one whose fixed
 * part does not fit, page_ is an empty string and a GET is answered with that. The reported texts
 * go through Escaped first, and AppendRaw keeps the page terminated within its fixed size.
 */
#include "server/online/service_status_page.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "online/core/sdk_core.h"

namespace {

constexpr char kPageHead[] =
    "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-type: text/xml\r\nCache-Control: no-cache"
    "\r\n\r\n<?xml version='1.0' encoding='ISO-8859-1'?><status>";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

const char* Entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

// Null counts as empty text. Control characters, tabs and line breaks included, are dropped, and
// bytes from 0x80 up pass unchanged, to be read as ISO-8859-1 as the XML head declares.
std::string Escaped(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (IsControl(static_cast<unsigned char>(*p))) continue;
    const char* entity = Entity(*p);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += *p;
    }
  }
  return out;
}

// Size includes the terminator: with size 2048 and length 2000, 47 more characters fit and 48 do
// not. On failure neither buffer nor length has changed.
bool AppendRaw(char* buffer, size_t size, size_t* length, const std::string& text) {
  if (*length + text.size() + 1 > size) return false;
  std::memcpy(buffer + *length, text.data(), text.size());
  *length += text.size();
  buffer[*length] = '\0';
  return true;
}

}  // namespace

bool ServiceStatusPage::HandleRequest(const char* request, int32_t requestLength, char* response,
                                      int32_t responseSize) {
  if (request == nullptr || requestLength <= 3 || std::strncmp(request, "GET", 3) != 0) return false;
  if (response == nullptr || responseSize <= 0) return false;
  // A response buffer smaller than the page gets a cut but terminated copy, and the result is
  // still true.
  std::snprintf(response, static_cast<size_t>(responseSize), "%s", page_);
  return true;
}

int32_t ServiceStatusPage::ReportStatus(const char* application, const char* version,
                                        int32_t linkPort, int32_t adminPort, int32_t pingPort,
                                        const char* message, int32_t maxPlayers,
                                        int32_t playerCount, const char* const* names) {
  const uint32_t now = GetSdkTick();
  if (!started_) {
    started_ = true;
    uptime_ = 0;
  } else {
    // The 32-bit subtraction stays right across one wrap of the tick: from 0xFFFFFF00 to 0x100 it
    // gives 512.
    uptime_ += static_cast<uint32_t>(now - lastTick_);
  }
  lastTick_ = now;
  const uint64_t seconds = uptime_ / 1000;
  char uptime[64];
  // For example, 93784 seconds become "1 days 2:03:04".
  std::snprintf(uptime, sizeof uptime, "%llu days %llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 86400),
                static_cast<unsigned long long>(seconds / 3600 % 24),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));

  const char* host = names != nullptr && playerCount > 0 ? names[0] : "";
  std::string head = kPageHead;
  // The server's own entry is left out of both player numbers, so 32 and 5 are written as 31 and
  // 4.
  head += "<app>" + Escaped(application) + "</app><version>" + Escaped(version) +
          "</version><uptime>" + uptime + "</uptime><linkport>" + std::to_string(linkPort) +
          "</linkport><pingport>" + std::to_string(pingPort) + "</pingport><adminport>" +
          std::to_string(adminPort) + "</adminport><message>" + Escaped(message) +
          "</message><max_players>" + std::to_string(maxPlayers - 1) + "</max_players><players>" +
          std::to_string(playerCount - 1) + "</players><host>" + Escaped(host) + "</host>";
  const std::string tail = Escaped(ExtraStatusText()) + "</status>";

  size_t length = 0;
  page_[0] = '\0';
  if (!AppendRaw(page_, sizeof page_, &length, head)) {
    // Only overlong identity texts get here; an empty page is better than a cut document.
    page_[0] = '\0';
    return 0;
  }
  // The player list goes whole or not at all, and only as far as the document still fits.
  const size_t listStart = length;
  bool listFits = true;
  // Tags count from 0 but names from 1: with a playerCount of 3, names[1] goes into player0 and
  // names[2] into player1.
  for (int32_t i = 0; names != nullptr && i + 1 < playerCount && listFits; ++i) {
    const std::string tag = std::to_string(i);
    // The limit is lowered by the tail's length to keep room for the closing tag. With a tail of 9
    // characters the list may end at 2038, and tail and terminator then fill the 2048 bytes.
    listFits = AppendRaw(page_, sizeof page_ - tail.size(), &length,
                         "<player" + tag + ">" + Escaped(names[i + 1]) + "</player" + tag + ">");
  }
  if (!listFits) {
    // Going back to listStart removes the players that were already appended before one failed to
    // fit.
    length = listStart;
    page_[length] = '\0';
  }
  if (!AppendRaw(page_, sizeof page_, &length, tail)) {
    page_[0] = '\0';
    return 0;
  }
  return static_cast<int32_t>(length);
}

ServiceStatusPage& GetServiceStatusPage() {
  static ServiceStatusPage page;
  return page;
}
