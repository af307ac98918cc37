#pragma once

// The address demangler client ("protomangle"): when two members of a game cannot reach each
// other directly, both ask the service, under one shared session text, for the address and
// port under which the other one is seen from outside. The service answers with the peer's
// address, or first asks for probe datagrams to be sent from the game's socket (so that the
// routers on the way open their mappings), after which the request is repeated. Once the
// link has been tried, the outcome is reported. Main thread only; polled by
// ProtoMangleUpdate.

#include <cstdint>

struct ProtoHttpRef;
struct SocketRecord;

constexpr int kProtoMangleSessionSize = 64;
constexpr int kProtoMangleFeatureSize = 32;
constexpr int kProtoMangleExtraSize = 64;
// The host is the caller's demangler host text, which holds 48 characters.
constexpr int kProtoMangleHostSize = 48;
constexpr int kProtoMangleAnswerSize = 1024;
constexpr int kProtoMangleHttpBuffer = 1024;
constexpr int32_t kProtoMangleTimeout = 60000;

enum ProtoMangleStateCode : int32_t {
  kMangleIdle = 0,
  kMangleWaiting = 1,
  kMangleSuccess = 2,
  kMangleFailure = 3,
  kMangleReporting = 4,
};

enum ProtoMangleAnswerKind : int32_t {
  kMangleAnswerUnknown = -1,
  kMangleAnswerSuccess = 0,
  kMangleAnswerProbe = 1,
  kMangleAnswerFailure = 2,
};

struct ProtoMangleRef {
  ProtoHttpRef* http;
  SocketRecord* probeSocket;
  SocketRecord* importedSocket;  // the caller's socket, or null
  uint32_t memGroup;
  uint32_t ownAddress;  // host order
  uint16_t ownPort;
  uint32_t peerAddress;  // host order, from the last answer
  uint16_t peerPort;
  char session[kProtoMangleSessionSize];
  char feature[kProtoMangleFeatureSize];
  char extra[kProtoMangleExtraSize];
  char host[kProtoMangleHostSize];
  int32_t serverPort;
  int32_t answerKind;
  uint16_t nextSourcePort;
  int32_t state;
  uint32_t connectTick;  // a lookup that still probes when the time-out has passed fails
  char answer[kProtoMangleAnswerSize];
};

// Null when memory is short, the HTTP client cannot be created or the host does not fit.
ProtoMangleRef* ProtoMangleCreate(const char* serverHost, int32_t serverPort,
                                  const char* gameFeatureId, const char* extraText);
void ProtoMangleDestroy(ProtoMangleRef* ref);
// Starts a peer-address lookup from the own port. 0, or -1 (state failure) when the session
// text holds a control byte, which would end up in a header line.
int32_t ProtoMangleConnect(ProtoMangleRef* ref, int32_t ownPort, const char* session);
// The same from a system socket of the caller, whose bound port is the own port and from
// which the probes aimed at that port leave. -1 when the socket cannot be imported.
int32_t ProtoMangleConnectSocket(ProtoMangleRef* ref, int32_t systemSocket, const char* session);
void ProtoMangleUpdate(ProtoMangleRef* ref);
// 1 on success (address, host order, and port given when both outputs are given), 0 while a
// lookup or a report runs, -1 otherwise; 1 and -1 leave the client idle.
int32_t ProtoMangleComplete(ProtoMangleRef* ref, uint32_t* address, int32_t* port);
// Outcome 0 connected, 1 failed; a negative latency is left out. -1 for another outcome.
int32_t ProtoMangleReport(ProtoMangleRef* ref, int32_t outcome, int32_t latency);
// 'time': the HTTP time-out; 'sock': forget the caller's socket (before it closes), so
// that later probes leave from a socket of the client's own; else -1.
int32_t ProtoMangleControl(ProtoMangleRef* ref, uint32_t selector, int32_t value, void* pointer);
// 'idle': whether nothing runs; 'time': whether the HTTP exchange timed out; else -1.
int32_t ProtoMangleStatus(ProtoMangleRef* ref, uint32_t selector, void* buffer, int32_t size);

// ---- the answer text (pure; also used by the fuzz target)

constexpr int kProtoMangleValueSize = 32;
constexpr int kProtoMangleGroupValueSize = 64;

struct ProtoMangleProbeGroup {
  uint32_t targetAddress;  // host order
  uint16_t targetPort;
  uint16_t sourcePort;     // 0 = none given
  int32_t sendCount;
  char tag[kProtoMangleGroupValueSize];
};

// The kind of the answer's "status".
int32_t ProtoMangleReadStatus(const char* answer);
// The value of the line "key=value" into out (bounded and terminated); false when absent.
bool ProtoMangleFindValue(const char* text, int32_t length, const char* key, char* out,
                          int32_t size);
// Reads the probe group that starts at text (up to the next blank line or the end). 1 valid,
// 0 invalid; *next is the start of the following group, or null when there is none.
int32_t ProtoMangleReadGroup(const char* text, ProtoMangleProbeGroup* group, const char** next);
