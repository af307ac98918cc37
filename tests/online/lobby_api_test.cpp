// The lobby API fed from memory: creation, reply matching, the queue, refused requests, the
// enciphered password, session key rules, time-outs on the manual clock, redirector answers,
// callbacks, suspend and resume, names and filters.

#include "online/lobby/lobby_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lobby_alloc_watch.h"
#include "lobby_api_fixture.h"
#include "online/core/four_cc.h"
#include "online/lobby/lobby_cipher.h"
#include "online/core/lobby_hash.h"
#include "online/lobby/lobby_transport.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_layer.h"
#include "online/services/tag_field.h"
#include "support/online_test_support.h"

namespace {

using lobby_api_test::FrameBytes;
using lobby_api_test::Record;
using lobby_api_test::Seen;
using lobby_api_test::Sent;
using LobbyApiMemoryTest = lobby_api_test::LobbyApiMemoryFixture;

TEST_F(LobbyApiMemoryTest, CreationStateAndConfiguration) {
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("offl"));
  // The version is the value of the VERS field in the creation string, without its tag.
  EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(api_, FourCC("vers"))), "agfx-test");
  EXPECT_NE(std::string(api_->config).find("SDKVERS=4.7.0.0"), std::string::npos) << api_->config;
  EXPECT_NE(std::string(api_->config).find("BUILDDATE=\"Jul 25 2006\""), std::string::npos) << api_->config;
  EXPECT_EQ(LobbyApiGetData(api_, FourCC("lkey")), nullptr);
  // A selector the API does not know gives null from the data call and -1 from the status call,
  // with no other effect.
  EXPECT_EQ(LobbyApiGetData(api_, FourCC("none")), nullptr);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("none")), -1);
  EXPECT_TRUE(Of(kLobbyApiKindConnection).empty()) << "creation tells no one of a disconnection";

  // A creation string without a tag is taken as the version itself. The null callback is accepted
  // as well.
  LobbyApi* bare = LobbyApiCreate("plain-version", nullptr, nullptr, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(bare, FourCC("vers"))), "plain-version");
  // A host name may have 63 characters. One of 64 is refused outright and not cut short, which
  // could reach a different host.
  EXPECT_EQ(LobbyApiConnect(bare, std::string(64, 'n').c_str(), 1, nullptr, nullptr, 0), -1);
  EXPECT_EQ(LobbyApiConnect(bare, std::string(63, 'n').c_str(), 1, nullptr, nullptr, 10), 0);
  EXPECT_EQ(bare->connectTimeout, kLobbyApiMinConnectTimeout);
  LobbyApiDestroy(bare);
}

// The record comes from the caller's memory group under the tag 'lapi' and goes back there;
// what it creates (its transport) comes from the group it is given.
TEST_F(LobbyApiMemoryTest, TheRecordIsTheCallersUnderItsTag) {
  online_test::AllocationWatch watch;
  // The group 'call' is current during creation alone and is popped before the API is destroyed.
  // The record and its transport can thus be told apart by group: 'call' for the one, the 'mine'
  // passed as argument for the other.
  SdkMemGroupPush(FourCC("call"));
  LobbyApi* api = LobbyApiCreate("VERS=x", nullptr, nullptr, FourCC("mine"));
  SdkMemGroupPop();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(watch.Count(FourCC("lapi")), 1);
  EXPECT_EQ(watch.GroupOf(FourCC("lapi")), FourCC("call"));
  EXPECT_EQ(watch.Live(FourCC("lapi")), 1);
  EXPECT_EQ(watch.GroupOf(FourCC("pari")), FourCC("mine"));
  LobbyApiDestroy(api);
  EXPECT_EQ(watch.Live(FourCC("lapi")), 0) << "given back";
  // With this tag refused the creation must fail cleanly: null comes back, and no transport is
  // left that nobody could free.
  watch.Refuse(FourCC("lapi"));
  EXPECT_EQ(LobbyApiCreate("VERS=x", nullptr, nullptr, FourCC("mine")), nullptr);
  EXPECT_EQ(watch.Live(FourCC("pari")), 0) << "nothing made without the record";
}

// The queue is matched from its front. A reply whose command differs from the oldest request's
// belongs to no request, gets identifier 0 and goes to the kind 0 callback, while the queue stays
// as it was.
TEST_F(LobbyApiMemoryTest, RepliesMatchTheOldestSentRequestOnly) {
  Ready();
  std::vector<Seen> own;
  const int32_t news = LobbyApiRequest(api_, FourCC("news"), "NAME=a", Record, &own);
  const int32_t user = LobbyApiRequest(api_, FourCC("user"), "PERS=b", Record, &own);
  ASSERT_EQ(news, 1);
  ASSERT_EQ(user, 2);
  Feed(FourCC("user"), 0, "PERS=b");  // not the oldest: kind 0 only
  ASSERT_EQ(Of(0).size(), 1u);
  EXPECT_EQ(Of(0)[0].ident, 0);
  EXPECT_TRUE(own.empty());
  EXPECT_EQ(api_->requestCount, 2);
  // A failure answers a request just as a success does: the entry leaves the queue, its callback
  // gets the error code, and the kind 0 callback sees the same identifier.
  Feed(FourCC("news"), FourCC("fail"), "X=1");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].ident, news);
  EXPECT_EQ(static_cast<uint32_t>(own[0].result), FourCC("fail"));
  EXPECT_EQ(Of(0).back().ident, news);
  // The same command that matched nothing before is now accepted, because 'user' has become the
  // oldest entry.
  Feed(FourCC("user"), 0, "");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[1].ident, user);
  EXPECT_EQ(api_->requestCount, 0);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
}

TEST_F(LobbyApiMemoryTest, QueueLimitAndIdentifierWrap) {
  Ready();
  for (int i = 1; i <= kLobbyApiRequests; ++i) ASSERT_EQ(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), i);
  // The refused request uses up no identifier: the loop further down starts at kLobbyApiRequests +
  // 1 and still ends exactly on kLobbyApiMaxIdent.
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), kLobbyApiQueueFull);
  for (int i = 1; i <= kLobbyApiRequests; ++i) Feed(FourCC("user"), 0, "");
  ASSERT_EQ(api_->requestCount, 0);
  Drain();
  int32_t last = 0;
  // One request and one reply per turn keep the queue short while the identifiers climb to their
  // maximum.
  for (int i = kLobbyApiRequests + 1; i <= kLobbyApiMaxIdent; ++i) {
    last = LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr);
    Feed(FourCC("user"), 0, "");
    Drain();
  }
  EXPECT_EQ(last, kLobbyApiMaxIdent);
  // After 4095 the count returns to 1 and not to 0, since 0 marks messages that answer no request.
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), 1) << "the 4096th request";
  // A disconnection starts the count again.
  LobbyApiDisconnect(api_, FourCC("mine"));
  Ready();
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), 1);
}

TEST_F(LobbyApiMemoryTest, RequestsRefusedByStateKeyOrPassword) {
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), kLobbyApiNotReady) << "offline";
  Ready();
  // A password cannot be enciphered without the session key, so a log-in is turned away although
  // the state is idle.
  api_->sessionKeyKnown = 0;
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("auth"), "NAME=a PASS=b", nullptr, nullptr), kLobbyApiNotReady);
  api_->sessionKeyKnown = 1;
  struct Case {
    const char* text;
    int32_t expected;  // 1: queued
  };
  // The limit is 30 characters of password. The last two rows show that the check looks at the
  // decoded value: %09 is a tab and %e9 is the byte 0xE9, and both lie outside printable ASCII.
  const Case cases[] = {
      {"NAME=a\nPASS=123456789012345678901234567890\n", 1},
      {"NAME=a\nPASS=1234567890123456789012345678901\n", kLobbyApiRefused},  // 31 characters
      {"NAME=a\nPASS=tab%09in\n", kLobbyApiRefused},
      {"NAME=a\nPASS=high%e9\n", kLobbyApiRefused},
  };
  for (const Case& c : cases) {
    const int32_t before = api_->requestCount;
    const int32_t got = LobbyApiRequest(api_, FourCC("auth"), c.text, nullptr, nullptr);
    if (c.expected == 1) {
      EXPECT_GT(got, 0) << c.text;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
      EXPECT_EQ(api_->requestCount, before) << "a refused request takes no queue entry";
    }
  }
  // A merge over 767 characters is refused too.
  const std::string longText = "NAME=a\nDATA=" + std::string(760, 'x') + "\n";
  EXPECT_EQ(LobbyApiRequest(api_, FourCC("acct"), longText.c_str(), nullptr, nullptr), kLobbyApiRefused);
}

TEST_F(LobbyApiMemoryTest, PasswordGoesEncipheredOnTheMergedConfiguration) {
  Ready();
  ASSERT_GT(LobbyApiRequest(api_, FourCC("auth"), "NAME=alice\nPASS=\"s3cret pass\"\n", nullptr, nullptr), 0);
  // The frames are read back from what the transport has queued for sending, so this checks what
  // would go over the wire.
  const auto frames = Sent(api_->transport);
  ASSERT_FALSE(frames.empty());
  const std::string& text = frames.back().second;
  EXPECT_EQ(frames.back().first, FourCC("auth"));
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("VERS=agfx-test"), std::string::npos) << text;
  EXPECT_NE(text.find("NAME=alice"), std::string::npos) << text;
  char value[64];
  ASSERT_GT(TagFieldGetString(TagFieldFind(text.c_str(), "PASS"), value, sizeof value, ""), 0);
  // The value is a '~' followed by 30 characters. The password has just 11, so its length does not
  // show in the frame.
  ASSERT_EQ(std::strlen(value), 31u);
  EXPECT_EQ(value[0], '~');
  char plain[32];
  // The decoding starts after the '~' and uses the session key the API holds, which proves that
  // the field was enciphered with that very key.
  LobbyPasswordDecode(plain, sizeof plain, value + 1, api_->sessionKey, 16, 16);
  EXPECT_STREQ(plain, "s3cret pass");
}

TEST_F(LobbyApiMemoryTest, SessionKeyRules) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t state;
  };
  // The key is written as '$' and hexadecimal digits, two to a byte: 32 digits make the 16 bytes
  // required, while 30 and 34 digits make 15 and 17. A key of the wrong length or a missing one
  // ends the connection with 'serv'.
  const Case cases[] = {
      {"16 bytes", "SKEY=$" + std::string(32, 'a') + "\nDP=PC/x\n", FourCC("idle")},
      {"15 bytes", "SKEY=$" + std::string(30, 'a') + "\n", FourCC("offl")},
      {"17 bytes", "SKEY=$" + std::string(34, 'a') + "\n", FourCC("offl")},
      {"missing", "DP=PC/x\n", FourCC("offl")},
  };
  for (const Case& c : cases) {
    seen_.clear();
    Ready();
    // Ready leaves the API past the key exchange. State and flag are set back so that the reply
    // fed next is handled as the one that brings the key.
    api_->state = FourCC("skey");
    api_->sessionKeyKnown = 0;
    Feed(FourCC("skey"), 0, c.text);
    EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), c.state) << c.name;
    const auto disc = Of(kLobbyApiKindConnection);
    if (c.state == FourCC("offl")) {
      ASSERT_EQ(disc.size(), 1u) << c.name;
      EXPECT_EQ(static_cast<uint32_t>(disc[0].result), FourCC("serv")) << c.name;
    } else {
      EXPECT_TRUE(disc.empty()) << c.name;
      // Two digits 'a' make the byte 0xaa.
      EXPECT_EQ(api_->sessionKey[0], 0xaa);
      EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(api_, FourCC("part"))), "PC/x");
      LobbyApiDisconnect(api_, FourCC("mine"));
      EXPECT_EQ(api_->sessionKeyKnown, 0);
      EXPECT_EQ(api_->sessionKey[0], 0) << "the key is wiped at disconnection";
    }
  }
}

TEST_F(LobbyApiMemoryTest, RequestTimeOutAt30001Milliseconds) {
  Ready();
  At(1000);
  ASSERT_GT(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), 0);
  // The request was sent at 1000, so 30000 ms later, at 31000, it is still within its time. One
  // more millisecond ends the connection as a whole, not just the request.
  for (uint64_t ms = 2000; ms <= 31000; ms += 1000) At(ms);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
  At(31001);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("offl"));
  ASSERT_EQ(Of(kLobbyApiKindConnection).size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(Of(kLobbyApiKindConnection)[0].result), FourCC("time"));
}

TEST_F(LobbyApiMemoryTest, IdleTimeOutRenewedByThePingAndNotByAPause) {
  Ready();
  At(1000);
  // A single pause of 70 s is not silence.
  At(71000);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
  // Updates every second: the deadline is 60 s after the last frame.
  clock_.SetMilliseconds(72000);
  // The ping's REF sets the service's clock: noon on 25 July 2006, taken as UTC, is 1153828800
  // seconds after the start of 1970.
  Feed(FourCC("~png"), 0, "REF=2006.7.25-12:00:00\nTIME=999\n");
  EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stim"))), 1153828800u);
  const auto sent = Sent(api_->transport);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().first, FourCC("~png"));
  EXPECT_EQ(sent.back().second.find("TIME=999"), std::string::npos) << "our own TIME or none";
  EXPECT_NE(sent.back().second.find("REF="), std::string::npos);
  // The ping arrived at 72000, so the connection holds up to 132000 and falls at 132001.
  for (uint64_t ms = 73000; ms <= 132000; ms += 1000) At(ms);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
  At(132001);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("offl"));
  // The service's clock runs on from the last REF even after the connection is gone: from 72000 to
  // 132001 ms are 60 full seconds.
  EXPECT_EQ(static_cast<uint32_t>(LobbyApiStatus(api_, FourCC("stim"))), 1153828800u + 60u);
}

// Ticks are 32 bits wide and start again at 0. Deadlines have to be compared by their signed
// distance from now, because a plain comparison would take a wrapped deadline for one long past.
TEST_F(LobbyApiMemoryTest, TickWrapKeepsTheDeadlines) {
  clock_.SetMilliseconds(0xFFFFFFFFull - 2000);
  Ready();
  // The cast wraps the sum to 57999, a small number next to a current tick close to the maximum,
  // and yet it lies 60 seconds ahead.
  api_->idleDeadline = static_cast<uint32_t>(0xFFFFFFFFull - 2000 + 60000);
  At(0xFFFFFFFFull - 1000);
  ASSERT_GT(LobbyApiRequest(api_, FourCC("user"), "", nullptr, nullptr), 0);
  At(0x100000000ull + 1000);  // past the wrap
  At(0x100000000ull + 28000);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("idle"));
  // The request went out 1001 ms before the wrap, so its 30000 ms end at 28999 after it. 28000 is
  // still inside and 29001 is past the end.
  At(0x100000000ull + 29001);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("offl"));
}

TEST_F(LobbyApiMemoryTest, RedirectorAnswers) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t state;
    uint32_t reason;
    const char* discText;
  };
  // DOWN outranks the address: the first row has port 0 as well, which alone would give 'rdir'.
  // Ports from 1 to 65535 can be used, so both neighbours of that range are refused.
  const Case cases[] = {
      {"down", "ADDR=0\nPORT=0\nDOWN=\"back at noon\"\n", FourCC("offl"), FourCC("down"), "back at noon"},
      {"port 0", "ADDR=127.0.0.1\nPORT=0\n", FourCC("offl"), FourCC("rdir"), ""},
      {"port 65536", "ADDR=127.0.0.1\nPORT=65536\n", FourCC("offl"), FourCC("rdir"), ""},
      {"lobby", "ADDR=127.0.0.1\nPORT=10902\nSESS=77\nMASK=abc\n", FourCC("conn"), 0, ""},
  };
  for (const Case& c : cases) {
    seen_.clear();
    ASSERT_EQ(LobbyApiConnect(api_, "127.0.0.1", 1, nullptr, nullptr, 0), 0);
    // No redirector is listening here. The state is set by hand so that the fed answer is handled
    // as if the question had been sent.
    api_->state = FourCC("rdir");
    // A deadline far ahead keeps the connect time-out from ending the attempt instead of the
    // answer under test.
    api_->idleDeadline = 1000 + 120000;
    Feed(FourCC("@dir"), 0, c.text);
    EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), c.state) << c.name;
    const auto disc = Of(kLobbyApiKindConnection);
    if (c.reason != 0) {
      ASSERT_EQ(disc.size(), 1u) << c.name;
      EXPECT_EQ(static_cast<uint32_t>(disc[0].result), c.reason) << c.name;
      EXPECT_EQ(disc[0].text, c.discText) << c.name;
    } else {
      EXPECT_EQ(api_->lobbyPort, 10902);
      EXPECT_EQ(api_->sessionNumber, 77);
      EXPECT_STREQ(api_->mask, "abc");
      LobbyApiDisconnect(api_, FourCC("mine"));
    }
  }
}

// Callbacks that change the table, disconnect or destroy the API from inside.
TEST_F(LobbyApiMemoryTest, OperationsInsideCallbacks) {
  Ready();
  // The lambdas capture nothing, so that they can be passed as plain function pointers. What they
  // need comes through ref. The handle is filled in after registration, as it does not exist
  // earlier.
  struct Context {
    LobbyApi* api;
    int calls = 0;
    int32_t selfHandle = -1;
  } context{api_};
  const auto removeSelf = [](LobbyApi* api, const LobbyApiMessage*, void* ref) {
    auto* c = static_cast<Context*>(ref);
    ++c->calls;
    LobbyApiDelCallback(api, c->selfHandle);
    LobbyApiDisconnect(api, FourCC("mine"));
  };
  context.selfHandle = LobbyApiAddCallback(api_, kLobbyApiKindReply, removeSelf, &context);
  // The marker bit keeps callback handles apart from request identifiers, which end at
  // kLobbyApiMaxIdent. LobbyApiCancel takes both kinds of number and could not tell them apart
  // without it.
  ASSERT_GE(context.selfHandle, kLobbyApiHandleBit);
  std::vector<Seen> once;
  const int32_t onceHandle = LobbyApiOnce(api_, kLobbyApiKindReply, Record, &once);
  // Two frames in one read: the loop stops once the API is offline.
  std::vector<uint8_t> both = FrameBytes(FourCC("user"), 0, "");
  const std::vector<uint8_t> second = FrameBytes(FourCC("+usr"), 0, "I=1\nN=x\n");
  LobbyTransportFeed(api_->transport, both.data(), static_cast<int32_t>(both.size()));
  LobbyApiUpdate(api_);
  EXPECT_EQ(context.calls, 1);
  // The one-shot callback stands after the one that removed itself and disconnected, and it still
  // gets the message. Changing the table during a call must not cut the round short.
  EXPECT_EQ(once.size(), 1u);
  EXPECT_EQ(LobbyApiCancel(api_, onceHandle), 0) << "the one-shot is gone";
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("stat")), FourCC("offl"));
  (void)second;

  // Destroy from inside the update: freed once the update returns (ASan sees a misuse).
  Ready();
  // The update goes on using the record after this callback returns, so the destruction has to be
  // put off until the update is done with it.
  const auto destroy = [](LobbyApi* api, const LobbyApiMessage*, void*) { LobbyApiDestroy(api); };
  LobbyApiAddCallback(api_, kLobbyApiKindUpdate, destroy, nullptr);
  LobbyApiUpdate(api_);
  // The record is gone once the update has returned, so the fixture must not touch the pointer
  // again. The recorded messages belong to the fixture and stay readable.
  api_ = nullptr;
  ASSERT_FALSE(Of(kLobbyApiKindConnection).empty());
  ASSERT_EQ(Of(kLobbyApiKindConnection).back().result, static_cast<int32_t>(FourCC("term")));
}

TEST_F(LobbyApiMemoryTest, CallbackTableAndCancel) {
  std::vector<Seen> got;
  std::vector<int32_t> handles;
  for (int i = 2; i < kLobbyApiCallbacks; ++i) {  // two entries hold the fixture's callbacks
    handles.push_back(LobbyApiAddCallback(api_, 4, Record, &got));
    ASSERT_GE(handles.back(), 0);
  }
  EXPECT_EQ(LobbyApiAddCallback(api_, 4, Record, &got), -1);
  EXPECT_EQ(LobbyApiDelCallback(api_, handles[3]), 1);
  // Deleting a handle a second time finds nothing and returns 0, with no effect on the other
  // entries.
  EXPECT_EQ(LobbyApiDelCallback(api_, handles[3]), 0);
  LobbyApiNotify(api_, 4, FourCC("game"), 7, "T=1");
  // The table held kLobbyApiCallbacks - 2 callbacks of this kind and one was deleted, so
  // kLobbyApiCallbacks - 3 are called.
  EXPECT_EQ(got.size(), static_cast<size_t>(kLobbyApiCallbacks - 3));
  LobbyApiNotify(api_, 6, FourCC("game"), 7, "T=1");
  EXPECT_EQ(got.size(), static_cast<size_t>(kLobbyApiCallbacks - 3)) << "kind 6 reaches no one";

  Ready();
  std::vector<Seen> own;
  const int32_t a = LobbyApiRequest(api_, FourCC("user"), "", Record, &own);
  LobbyApiRequest(api_, FourCC("room"), "", Record, &own);
  EXPECT_EQ(LobbyApiCancel(api_, a), 1);
  EXPECT_EQ(LobbyApiCancel(api_, 999), 0);
  // The reply to a cancelled request still arrives and is handled, but it no longer reaches the
  // callback. A caller can therefore cancel and then release what its ref points to.
  Feed(FourCC("user"), 0, "");
  EXPECT_TRUE(own.empty());
  // -1 is no identifier. It silences the 'room' request that is still waiting.
  EXPECT_EQ(LobbyApiCancel(api_, -1), 1);
  Feed(FourCC("room"), FourCC("room"), "");
  EXPECT_TRUE(own.empty());
}

TEST_F(LobbyApiMemoryTest, SuspendAndResumeSendTheirSelections) {
  Ready();
  LobbyApiSuspend(api_);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("susp")), 1);
  EXPECT_EQ(LobbyApiGetData(api_, FourCC("list")), nullptr);
  // The second call must send nothing. The count of two selections below, one for suspending and
  // one for resuming, would show an extra one.
  LobbyApiSuspend(api_);  // once only
  LobbyApiResume(api_);
  EXPECT_EQ(LobbyApiStatus(api_, FourCC("susp")), 0);
  EXPECT_NE(LobbyApiGetData(api_, FourCC("list")), nullptr);
  std::vector<std::string> seles;
  for (const auto& f : Sent(api_->transport)) {
    if (f.first == FourCC("sele")) seles.push_back(f.second);
  }
  ASSERT_EQ(seles.size(), 2u);
  EXPECT_EQ(TagFieldGetFlags(TagFieldFind(seles[0].c_str(), "MESGTYPES"), 0), 0x2010080u) << seles[0];
  EXPECT_EQ(TagFieldGetNumber(TagFieldFind(seles[0].c_str(), "INGAME"), 0), 1);
  for (const char* key : {"USERS", "GAMES", "MYGAME", "ROOMS", "ASYNC", "USERSETS", "STATS"}) {
    // The default of -1 makes a missing field fail the check. With a default of 0 it would pass
    // for a field sent as 0.
    EXPECT_EQ(TagFieldGetNumber(TagFieldFind(seles[0].c_str(), key), -1), 0) << key;
  }
  EXPECT_EQ(seles[1], "INGAME=0\n");
}

TEST_F(LobbyApiMemoryTest, PersonaIdleTimeOut) {
  struct Case {
    const char* idle;
    int32_t expected;
  };
  // A time-out in the reply is taken if it is positive and raised to 5000 if smaller, so 100
  // becomes 5000. Zero, a negative number or a missing field leave the 60000 in force.
  const Case cases[] = {{"IDLE=90000\n", 90000}, {"IDLE=100\n", 5000}, {"IDLE=0\n", 60000},
                        {"IDLE=-7\n", 60000}, {"", 60000}};
  for (const Case& c : cases) {
    Ready();
    // Set afresh in each round, so that "left unchanged" has a known value even after a row that
    // altered it.
    api_->idleTimeout = 60000;
    Feed(FourCC("pers"), 0, std::string("PERS=Me\n") + c.idle);
    EXPECT_EQ(api_->idleTimeout, c.expected) << c.idle;
    EXPECT_STREQ(static_cast<const char*>(LobbyApiGetData(api_, FourCC("pers"))), "Me");
    LobbyApiDisconnect(api_, FourCC("mine"));
  }
}

// A channel is taken over when no snapshot is outstanding any more. With two asked for, the reply
// for 5 just lowers the count and the reply for 6 sets the channel.
TEST_F(LobbyApiMemoryTest, SnapshotsCountDownAndKeepTheLastChannel) {
  Ready();
  ASSERT_GT(LobbyApiRequest(api_, FourCC("snap"), "CHAN=5\n", nullptr, nullptr), 0);
  ASSERT_GT(LobbyApiRequest(api_, FourCC("snap"), "CHAN=6\n", nullptr, nullptr), 0);
  EXPECT_EQ(api_->pendingSnaps, 2);
  Feed(FourCC("snap"), 0, "CHAN=5\n");
  EXPECT_EQ(api_->pendingSnaps, 1);
  EXPECT_EQ(api_->chatChannel, 0) << "a snapshot still pending";
  Feed(FourCC("snap"), 0, "CHAN=6\n");
  EXPECT_EQ(api_->pendingSnaps, 0);
  EXPECT_EQ(api_->chatChannel, 6);
  Feed(FourCC("snap"), 0, "CHAN=7\n");  // unasked: the count stays at 0
  EXPECT_EQ(api_->pendingSnaps, 0);
  ASSERT_GT(LobbyApiRequest(api_, FourCC("snap"), "CHAN=8\n", nullptr, nullptr), 0);
  // Asking again clears the channel at once, so the old one is not taken for current while the new
  // snapshot is on its way.
  EXPECT_EQ(api_->chatChannel, 0);
  Feed(FourCC("snap"), FourCC("fail"), "CHAN=8\n");
  // A failed reply still counts as an answer. Without that the count would stay above 0 and later
  // snapshots could not set a channel.
  EXPECT_EQ(api_->pendingSnaps, 0);
  EXPECT_EQ(api_->chatChannel, 0) << "a failed snapshot stores no channel";
}

TEST(LobbyNames, CompareAndContain) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Letters compare without case, while spaces, tabs and bytes from 0x7F up are skipped. Other
  // signs count, as "b-b" shows. '[' and '{' differ by the same bit as upper and lower case
  // letters, so the folding must be limited to letters.
  const Case cases[] = {
      {"Bob", "bob", true},         {"B o\tb", "bob", true},       {"bob\xe9", "bob", true},
      {"bob\x7f", "BOB", true},     {"bob", "bobby", false},       {"b-b", "bb", false},
      {"", " ", true},              {"Alice_1", "alice_1", true},  {"[x]", "{x}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LobbyNameCompare(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
  EXPECT_LT(LobbyNameCompare("abc", "abd"), 0);
  EXPECT_GT(LobbyNameCompare("b", "A"), 0);
  // The same rules apply to the search: "The Big Room" is treated as "thebigroom", which contains
  // "bigroom". An empty search text is found everywhere.
  EXPECT_EQ(LobbyNameContains("The Big Room", "bigroom"), 1);
  EXPECT_EQ(LobbyNameContains("The Big Room", "small"), 0);
  EXPECT_EQ(LobbyNameContains("anything", ""), 1);
  EXPECT_EQ(LobbyNameContains("", "x"), 0);
}

TEST(LobbyFilters, MaskAndConditions) {
  // A condition holds its operand in the upper 30 bits and the comparison in the lower two:
  // cond(10, 3) is 40 + 3 = 43. The shift is done unsigned because the operand may be negative.
  auto cond = [](int32_t operand, int32_t op) { return static_cast<int32_t>(static_cast<uint32_t>(operand) << 2) | op; };
  // The first value is tested against the mask, and condition i is tested against values[3 + i]:
  // here 10, then -4, then 7.
  const int32_t values[11] = {0x35, 0, 0, 10, -4, 7, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    int32_t value;
    int32_t mask;
    std::vector<int32_t> conditions;
    bool passes;
    int32_t failing;
  };
  // 0x35 masked with 0x0F is 0x05, so the first row passes and the one asking for 0x06 fails. A
  // mask of 0 with value 0 lets the other rows depend on their conditions. In "at least fails
  // second", 10 >= 10 holds but -4 >= -3 does not, so index 1 is reported.
  const Case cases[] = {
      {"mask only", 0x05, 0x0F, {}, true, -1},
      {"mask differs", 0x06, 0x0F, {}, false, -1},
      {"equal", 0, 0, {cond(10, 0)}, true, -1},
      {"not equal fails", 0, 0, {cond(10, 1)}, false, 0},
      {"at most, signed", 0, 0, {cond(10, 2), cond(-4, 2)}, true, -1},
      {"at least fails second", 0, 0, {cond(10, 3), cond(-3, 3)}, false, 1},
      {"third holds", 0, 0, {cond(10, 0), cond(-5, 3), cond(8, 2)}, true, -1},
  };
  for (const Case& c : cases) {
    const LobbyFilter filter{c.value, c.mask, static_cast<int32_t>(c.conditions.size()), c.conditions.data()};
    // 99 is no possible answer, so a failing match has to write the index itself. When the mask is
    // what fails, it writes -1, as no condition is to blame.
    int32_t failing = 99;
    EXPECT_EQ(LobbyFilterMatch(&filter, values, 11, &failing), c.passes) << c.name;
    if (!c.passes) {
      EXPECT_EQ(failing, c.failing) << c.name;
    }
  }
}

}  // namespace
