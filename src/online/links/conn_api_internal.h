#pragma once

#include "online/links/conn_api.h"

// The state behind ConnApiRef, shared by the conn_api_* files.

struct ConnApiRef {
  ConnApiCallbackFn callback;
  void* userData;
  uint32_t memGroup;
  uint16_t nextClientId;
  char gameName[kConnApiNameSize];
  uint16_t gamePort;
  uint32_t gameServer;  // 'gsrv', 0 = none
  uint16_t linkTypes;
  int32_t linkBuffer;
  NetGameUtilRef* utility;
  void* mangler;
  void* tunnel;
  char tunnelKey[kConnApiNameSize];
  uint16_t tunnelPort;
  void* upnp;
  char mangleHost[kConnApiHostSize];
  void* voice;
  bool ownsVoice;
  char persona[kConnApiNameSize];
  uint8_t block[kConnApiBlockSize];
  int32_t ownIndex;
  uint32_t sessionId;
  int32_t linkTimeout;
  int32_t demangleTimeout;
  int32_t minp;
  int32_t mout;
  int32_t mwid;
  char session[kConnApiSessionSize];
  bool reportPending;
  bool demangling;
  bool tunnelOn;
  bool upnpOn;
  bool voiceOn;
  bool peer;
  bool inCallback;
  bool removeCallbacks;
  bool autoUpdate;
  bool inUpdate;           // a pass runs; a nested ConnApiUpdate is ignored
  bool disconnectPending;  // ConnApiDisconnect from inside the callback
  // The socket that the running lookup sends its probes from: a live link's, never kept
  // beyond that link (the demangler is told to let it go first).
  SocketRecord* lookupSocket;
  int32_t mode;
  ConnApiClientList list;
  ConnApiModules modules;  // copied at creation
};
