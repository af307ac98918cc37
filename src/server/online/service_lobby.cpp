/*
 * Keeps a numeric service state that lobby events move forward and that decides what the server
 * may send or accept. OnEvent sets the state and then passes the event to EasyLobby, while
 * OnLobbyMessage handles the service's pushed requests and the reply to the status report. Update
 * sends the report again whenever it falls due, but only after a "$gps" message has armed it.
 */
#include "server/online/service_lobby.h"

#include <cstring>

#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/services/tag_field.h"
#include "platform/tick_time.h"
#include "server/base/server_log.h"

void ServiceLobby::Update() {
  if (statusArmed_ && TickReached(GetSdkTick(), nextStatus_)) {
    SendGameStatus();
    // The next time counts from now and not from the missed due time, so a late update sends one
    // report and no burst to catch up.
    nextStatus_ = GetSdkTick() + static_cast<uint32_t>(IntervalMs());
  }
  EasyLobby::Update();
}

int32_t ServiceLobby::SendGameStatus() {
  // In any other state there is nothing to report, and the call returns without sending.
  if (state_ != 11 && state_ != 15 && state_ != 21 && state_ != 22 && state_ != 23) return 0;
  char text[128] = {};
  TagFieldSetString(text, sizeof text, "NAME", "");
  // State 11 reports without a game; the other four states also name the current game by its
  // ident.
  if (state_ == 11) {
    TagFieldSetFlags(text, sizeof text, "STATUS", 0x2);
  } else {
    TagFieldSetNumber(text, sizeof text, "IDENT", CurrentGame().ident);
    TagFieldSetFlags(text, sizeof text, "STATUS", 0x80);
  }
  Request(FourCC("gpss"), text);
  return 0;
}

// A game under way only moves to state 24 here, with no log-out. States 29 to 31 go straight to
// 31, and any other state logs out first.
void ServiceLobby::EndGame() {
  switch (state_) {
    case 15:
    case 21:
    case 22:
    case 23:
      state_ = 24;
      break;
    case 29:
    case 30:
    case 31:
      state_ = 31;
      break;
    default:
      Logout();
      // Set after Logout, so 31 stands whatever the log-out did to the state.
      state_ = 31;
      break;
  }
}

void ServiceLobby::ResetServiceState() {
  state_ = 0;
  createRequest_[0] = '\0';
  interval_ = -1;
  nextStatus_ = 0;
  statusArmed_ = false;
  acceptCreates_ = false;
}

void ServiceLobby::OnEvent(int32_t event) {
  switch (event) {
    case kEventLoggedIn: state_ = 7; break;
    case kEventConnectionLost: state_ = 30; break;
    case kEventRoomsChanged:
      // Room changes also arrive later on; only the first one after log-in may advance the state,
      // or a running game would fall back to 8.
      if (state_ == 7) state_ = 8;
      break;
    case kEventRoomJoined: state_ = 10; break;
    case kEventGameJoined: state_ = 20; break;
    case kEventGameRecord:
      if (state_ == 12) state_ = 13;
      break;
    case kEventGameStarted:
      state_ = 15;
      // state_ must already be 15, or SendGameStatus would return without sending. The timer is
      // then restarted so that the periodic report does not follow right behind this one.
      SendGameStatus();
      if (statusArmed_) nextStatus_ = GetSdkTick() + static_cast<uint32_t>(IntervalMs());
      break;
    case kEventGameLeft: state_ = 28; break;
    case kEventBanFailed:
      if (state_ == 16) state_ = 29;
      break;
    case kEventBanAccepted:
      if (state_ == 16) state_ = 17;
      break;
    case kEventAttributesChanged: state_ = 21; break;
    case kEventTermsRefused:
    case kEventLoginStepFailed:
    case kEventLoginStuck:
    case kEventRoomJoinFailed:
    case kEventGameCreateFailed:
    case kEventGameJoinFailed:
    case kEventGameStartFailed:
    case kEventGameLeaveFailed:
    case kEventAttributesFailed:
    case kEventServiceFailed:
    case kEventPortTestFailed:
    case kEventPortTestLookupFailed:
    case kEventPingResponderFailed:
      state_ = 29;
      break;
    default:
      break;
  }
  EasyLobby::OnEvent(event);
}

void ServiceLobby::OnLobbyMessage(LobbyApi* api, const LobbyApiMessage* message) {
  const char* text = message->text != nullptr ? message->text : "";
  switch (message->command) {
    case FourCC("$gps"): {
      int32_t interval = TagFieldGetNumber(TagFieldFind(text, "PING"), kDefaultStatusInterval);
      // A too small interval becomes the default and not the minimum: PING 500 gives 15000, while
      // 1000 is kept.
      if (interval < kMinimumStatusInterval) interval = kDefaultStatusInterval;
      interval_ = interval;
      nextStatus_ = GetSdkTick() + static_cast<uint32_t>(interval_);
      statusArmed_ = true;
      return;
    }
    case FourCC("$cre"):
      if (!acceptCreates_) return;
      if (state_ >= 12) {
        GetServerLog().Log(kLogWarning, "Create request ignored: a game is already under way\n");
        return;
      }
      // The longest request that fits is 511 characters plus the terminator. A longer one is
      // refused whole, since a cut one would ask for a different game.
      if (strlen(text) >= sizeof createRequest_) {
        GetServerLog().Log(kLogWarning, "Create request ignored: longer than %d characters\n",
                           kCreateRequestSize - 1);
        return;
      }
      // A request that arrives before the last one was taken replaces it.
      memcpy(createRequest_, text, strlen(text) + 1);
      // Only an idle server starts creating; one still on its way to creating finds the
      // request when it gets there.
      if (state_ == 11) state_ = 10;
      return;
    case FourCC("$del"):
      if (acceptCreates_) OnEvent(kEventDeleteRequested);
      return;
    case FourCC("gpss"):
      // This is the reply to the report sent by SendGameStatus; a result other than 0 is raised as
      // a service failure.
      if (message->result == 0) {
        OnEvent(kEventStatusSent);
      } else {
        RaiseFailure(kEventServiceFailed, message->result);
      }
      return;
    default:
      EasyLobby::OnLobbyMessage(api, message);
      return;
  }
}
