/*
 * Runs three kinds of trigger that let a player use something in the level: one offers an action
 * to the players inside it, one offers a pick-up that goes away when used and can come back after
 * a delay, and one fires by itself when entered and then rests before it can fire again. Events
 * reach small functions in the transition tables, which find the node through FromOwner and call
 * its methods. The methods keep the lists of players and talk to the context action services.
 * Timers and posted codes come back to the node's own receiver as further events, so much of the
 * control flow runs through the tables and not through direct calls.
 */
#include "logic/use_trigger_nodes.h"

#include <cstring>

#include "engine/localized_text.h"
#include "engine/utf_convert.h"
#include "logic/context_action_services.h"
#include "logic/game_mode_services.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "player/player.h"
#include "player/player_base.h"

namespace {

uint32_t gBazookaModelHash = 0;

// Gives null for a null object, for one that is no player base and for a player base that is no
// player, so callers can pass in whatever a list slot holds.
CPlayer* UseTriggerPlayerOf(CGameObject* object) {
  CPlayerBase* base = object != nullptr ? object->AsPlayerBase() : nullptr;
  return base != nullptr ? base->AsPlayer() : nullptr;
}

// Falls back to the origin when the object or its instance is null.
RQ::Vector3 UseTriggerPositionOf(const ScriptObject* object) {
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  if (object != nullptr && object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&at);
  return at;
}

void UseTriggerSendToGroup(ScriptObject* node, uint32_t messageId) {
  Message_SendToGroup(messageId, node, 0, 0, kNodePropGroup);
}

// A text of at most 127 characters from a narrow string.
void UseTriggerText(const char* text, char16_t* out) {
  out[0] = u'\0';
  if (text != nullptr) Utf8ToUtf16(text, out, kCSAEntryTextLength);
  // The last unit is set to zero whatever the conversion wrote, so a text that fills the buffer
  // still ends inside it.
  out[kCSAEntryTextLength - 1] = u'\0';
}

// ---- the action trigger's table ----

void CsaOfferInside(void* owner, const CMessage&, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->OfferInside();
}
void CsaWithdrawOffered(void* owner, const CMessage&, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->WithdrawOffered();
}
// While the trigger is disabled a player is only noted, so that OfferInside can make him the offer
// once the trigger is enabled.
void CsaNoteEnter(void* owner, const CMessage& event, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->Enter(event, false);
}
void CsaNoteLeave(void* owner, const CMessage& event, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->Leave(event, false);
}
void CsaEnterAndOffer(void* owner, const CMessage& event, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->Enter(event, true);
}
void CsaLeaveAndWithdraw(void* owner, const CMessage& event, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->Leave(event, true);
}
void CsaUsed(void* owner, const CMessage& event, const StateTransition&) {
  CSATriggerNode::FromOwner(owner)->Used(event);
}
bool CsaOneShot(void* owner, const CMessage&, const StateTransition&) {
  return CSATriggerNode::FromOwner(owner)->OneShot();
}

// Parent of both Disabled and Enabled, so a kill takes the node to Deaf from either. Deaf has no
// rows and no parent, so no event brings the node back.
const StateTransition kCsaListeningRows[] = {
    {kKillMessage, nullptr, &CSATriggerNode::kDeaf, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kCsaDisabledRows[] = {
    {kEnableMessage, nullptr, &CSATriggerNode::kEnabled, nullptr, 0},
    {kPlayerEnterEvent, nullptr, &CSATriggerNode::kDisabled, CsaNoteEnter, 0},
    {kPlayerLeaveEvent, nullptr, &CSATriggerNode::kDisabled, CsaNoteLeave, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A use event and a trigger message each have two rows. The guarded row, for a one-shot trigger,
// must stand first and ends in Deaf; the unguarded row after it keeps the trigger enabled and
// would otherwise take the one-shot case as well.
const StateTransition kCsaEnabledRows[] = {
    {kPlayerEnterEvent, nullptr, &CSATriggerNode::kEnabled, CsaEnterAndOffer, 0},
    {kPlayerLeaveEvent, nullptr, &CSATriggerNode::kEnabled, CsaLeaveAndWithdraw, 0},
    {kCSAUseEvent, CsaOneShot, &CSATriggerNode::kDeaf, CsaUsed, 0},
    {kCSAUseEvent, nullptr, &CSATriggerNode::kEnabled, CsaUsed, 0},
    {kTriggerMessage, CsaOneShot, &CSATriggerNode::kDeaf, CsaUsed, 0},
    {kTriggerMessage, nullptr, &CSATriggerNode::kEnabled, CsaUsed, 0},
    {kDisableMessage, nullptr, &CSATriggerNode::kDisabled, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// ---- the pick-up trigger's table ----

bool BazookaNamesPlayer(void*, const CMessage& event, const StateTransition&) {
  return UseTrigger_EventPlayer(event) != nullptr;
}
void BazookaInitialise(void* owner, const CMessage&, const StateTransition&) {
  BazookaTrigger::FromOwner(owner)->HandToMarkedPlayerMode();
}
// In the marked player mode the pick-up is switched off at the level's start; in another mode it
// is switched on.
void BazookaLevelStart(void* owner, const CMessage&, const StateTransition&) {
  BazookaTrigger::FromOwner(owner)->SetActive(CurrentGameModeServices().GameModeCode() !=
                                              kGameModeCodeMarkedPlayer);
}
void BazookaEnter(void* owner, const CMessage& event, const StateTransition&) {
  BazookaTrigger::FromOwner(owner)->AddPlayer(UseTrigger_EventPlayer(event));
}
void BazookaLeave(void* owner, const CMessage& event, const StateTransition&) {
  BazookaTrigger::FromOwner(owner)->RemovePlayer(UseTrigger_EventPlayer(event));
}
// The delay set by StartRespawn ends here and puts the pick-up back.
void BazookaTimer(void* owner, const CMessage&, const StateTransition&) {
  BazookaTrigger::FromOwner(owner)->SetActive(true);
}
// The table row has no guard, so the test is made here: a use that names no player, or that comes
// while the pick-up is away, does nothing.
void BazookaUse(void* owner, const CMessage& event, const StateTransition&) {
  BazookaTrigger* node = BazookaTrigger::FromOwner(owner);
  CPlayer* player = UseTrigger_EventPlayer(event);
  if (player != nullptr && node->Active()) node->OnPlayerUse(*player);
}
void BazookaStart(void* owner, const CMessage&, const StateTransition&) {
  BazookaTrigger::FromOwner(owner)->StartRespawn();
}

const StateTransition kBazookaInactiveRows[] = {
    {kInitialiseEvent, nullptr, &BazookaTrigger::kActive, BazookaInitialise, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Active here means that the node is listening, not that the pick-up is there. The node stays in
// this state through use and respawn, and active_ tells whether the pick-up can be taken.
const StateTransition kBazookaActiveRows[] = {
    {kLevelStartMessage, nullptr, &BazookaTrigger::kActive, BazookaLevelStart, 0},
    {kPlayerEnterEvent, BazookaNamesPlayer, &BazookaTrigger::kActive, BazookaEnter, 0},
    {kPlayerLeaveEvent, BazookaNamesPlayer, &BazookaTrigger::kActive, BazookaLeave, 0},
    {kTimerEvent, nullptr, &BazookaTrigger::kActive, BazookaTimer, 0},
    {kCSAUseEvent, nullptr, &BazookaTrigger::kActive, BazookaUse, 0},
    {kStartEvent, nullptr, &BazookaTrigger::kActive, BazookaStart, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// ---- the reactivating trigger's table ----

// A player whose use mark is clear.
CPlayer* ReactivatingPlayer(const CMessage& event) {
  CPlayer* player = UseTrigger_EventPlayer(event);
  if (player == nullptr || CurrentContextActionServices().TriggerUseMarked(*player)) {
    return nullptr;
  }
  return player;
}
bool ReactivatingNamesPlayer(void*, const CMessage& event, const StateTransition&) {
  return ReactivatingPlayer(event) != nullptr;
}
void ReactivatingEnterActive(void* owner, const CMessage&, const StateTransition&) {
  CReactivatingTrigger::FromOwner(owner)->EnterActive();
}
// The user is set before RequestUse, which reads him back through User() when it has to put him on
// the waiting list.
void ReactivatingRequest(void* owner, const CMessage& event, const StateTransition&) {
  CReactivatingTrigger* node = CReactivatingTrigger::FromOwner(owner);
  node->SetUser(ReactivatingPlayer(event));
  node->RequestUse();
}
void ReactivatingAddWaiting(void* owner, const CMessage& event, const StateTransition&) {
  CReactivatingTrigger::FromOwner(owner)->AddWaiting(ReactivatingPlayer(event));
}
void ReactivatingRemoveWaiting(void* owner, const CMessage& event, const StateTransition&) {
  CReactivatingTrigger::FromOwner(owner)->RemoveWaiting(ReactivatingPlayer(event));
}
void ReactivatingUse(void* owner, const CMessage&, const StateTransition&) {
  CReactivatingTrigger::FromOwner(owner)->Use();
}
void ReactivatingGiveUp(void* owner, const CMessage&, const StateTransition&) {
  CReactivatingTrigger::FromOwner(owner)->GiveUp();
}

// The timer row is for a player taken from the waiting list. ServeNext posts kTimerEvent as the
// node comes back to Active, so his use goes straight to WaitingBeforeReactivate without passing
// through WaitingForPermission.
const StateTransition kReactivatingActiveRows[] = {
    {kLevelStartMessage, nullptr, &CReactivatingTrigger::kActive, ReactivatingEnterActive, 0},
    {kPlayerEnterEvent, ReactivatingNamesPlayer, &CReactivatingTrigger::kWaitingForPermission,
     ReactivatingRequest, 0},
    {kPlayerLeaveEvent, ReactivatingNamesPlayer, &CReactivatingTrigger::kActive,
     ReactivatingRemoveWaiting, 0},
    {kGiveUpUseCode, nullptr, &CReactivatingTrigger::kWaitingBeforeReactivate,
     ReactivatingGiveUp, 0},
    {kTimerEvent, nullptr, &CReactivatingTrigger::kWaitingBeforeReactivate, ReactivatingUse, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// RequestUse posts kTimerEvent when the trigger is active, so the use follows once that event is
// delivered here. A refusal, or the player leaving first, returns the node to Active, whose entry
// action clears the user.
const StateTransition kReactivatingWaitingRows[] = {
    {kTimerEvent, nullptr, &CReactivatingTrigger::kWaitingBeforeReactivate, ReactivatingUse, 0},
    {kPermissionRefusedCode, nullptr, &CReactivatingTrigger::kActive, nullptr, 0},
    {kPlayerLeaveEvent, ReactivatingNamesPlayer, &CReactivatingTrigger::kActive,
     ReactivatingRemoveWaiting, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Players who enter during the rest are listed and not served. The delay timer sends
// kReactivateCode, which leads to Active, and the entry action there serves the listed player.
const StateTransition kReactivatingRestingRows[] = {
    {kPlayerEnterEvent, ReactivatingNamesPlayer, &CReactivatingTrigger::kWaitingBeforeReactivate,
     ReactivatingAddWaiting, 0},
    {kPlayerLeaveEvent, ReactivatingNamesPlayer, &CReactivatingTrigger::kWaitingBeforeReactivate,
     ReactivatingRemoveWaiting, 0},
    {kReactivateCode, nullptr, &CReactivatingTrigger::kActive, nullptr, 0},
    {kTimerEvent, nullptr, &CReactivatingTrigger::kWaitingBeforeReactivate, ReactivatingUse, 0},
    {kGiveUpUseCode, nullptr, &CReactivatingTrigger::kWaitingBeforeReactivate,
     ReactivatingGiveUp, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// Gives null when the event has no object or the object is not a player. The nodes take null to
// mean that there is nothing to do.
CPlayer* UseTrigger_EventPlayer(const CMessage& message) {
  ScriptObject* record = Node_EventObject(message);
  if (record == nullptr) return nullptr;
  CPlayerBase* base = Handle_GetPlayerBase(record);
  return base != nullptr ? base->AsPlayer() : nullptr;
}

// ---- CSATriggerNode ----

const StateDef CSATriggerNode::kDeaf = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef CSATriggerNode::kListening = {"Listening", nullptr, kCsaListeningRows, nullptr,
                                             nullptr, 0};
const StateDef CSATriggerNode::kDisabled = {"Disabled", &kListening, kCsaDisabledRows, nullptr,
                                            nullptr, 0};
// Entry offers the action to the players already inside and exit takes the offers back, so the
// players are carried over a disable and a later enable.
const StateDef CSATriggerNode::kEnabled = {"Enabled", &kListening, kCsaEnabledRows,
                                           CsaOfferInside, CsaWithdrawOffered, 0};

CSATriggerNode::CSATriggerNode(ScriptObject* object) {
  // Attach comes first because the properties read below belong to the attached object. The node
  // begins in Disabled whatever its properties say.
  Attach(object, &kDisabled);
  oneShot_ = FlexProp_GetBool(GetProperties(), kNodePropOneShot) ? 1 : 0;
  if (FlexProp_GetBool(GetProperties(), kNodePropStartsEnabled)) {
    // Enabling is posted as a message, so it goes through the Disabled table and reaches Enabled
    // in the same way as an enable sent by another node.
    Node_PostCode(GetReceiver(), kEnableMessage);
  }
}

CSATriggerNode::~CSATriggerNode() = default;

// An index out of range gives null, as does a slot that holds no player.
CPlayer* CSATriggerNode::Offered(int32_t index) const {
  return index >= 0 && index < kUseTriggerPlayers ? UseTriggerPlayerOf(offered_[index].get())
                                                  : nullptr;
}

CPlayer* CSATriggerNode::Inside(int32_t index) const {
  return index >= 0 && index < kUseTriggerPlayers ? UseTriggerPlayerOf(inside_[index].get())
                                                  : nullptr;
}

// Builds the entry for one player and records him in the slot of his own index. A player whose
// index is below 0 gets no offer and is not recorded.
void CSATriggerNode::OfferTo(CPlayer& player) {
  const int32_t index = ContextActionPlayerIndex(player);
  if (index < 0) return;
  const FlexPropHandle properties = GetProperties();
  const uint32_t alias = static_cast<uint32_t>(FlexProp_GetInt(properties, kCsaPropAlias));
  char16_t text[kCSAEntryTextLength];
  const char* custom = FlexProp_GetString(properties, kCsaPropCustomText);
  // Alias 0 takes the fallback text, the custom alias takes the custom text, and other values are
  // looked up as localised strings. The custom alias with a missing or empty text also falls
  // through to the lookup.
  if (alias == 0) {
    // No localised text: the node's own.
    UseTriggerText(FlexProp_GetString(properties, kCsaPropFallbackText), text);
  } else if (alias == kCsaCustomTextAlias && custom != nullptr && custom[0] != '\0') {
    UseTriggerText(custom, text);
  } else {
    const char16_t* localized = GetLocalizedString(alias);
    size_t length = 0;
    // A missing string leaves length at 0 and gives an empty text. A string of 200 units is cut
    // after 127, which leaves the last place for the terminator.
    while (localized != nullptr && length < kCSAEntryTextLength - 1 && localized[length] != 0) {
      text[length] = localized[length];
      ++length;
    }
    text[length] = u'\0';
  }
  ContextActionServices& actions = CurrentContextActionServices();
  const uint32_t type = FlexProp_GetUInt(properties, kCsaPropActionType);
  CSAEntry entry(ActionId(), static_cast<int32_t>(type), text, actions.ActionTypeHash(type), 1,
                 0, kCsaTriggerKind, UseTriggerPositionOf(GetScriptObject()),
                 RQ::Vector3(0.0f, 1.0f, 0.0f), 0.0f, GetScriptObject());
  actions.AddCSA(player, entry);
  offered_[index] = &player;
}

void CSATriggerNode::Withdraw(CPlayer& player) {
  CurrentContextActionServices().RemoveCSA(player, ActionId());
}

// Moves the players from inside_ to offered_, and WithdrawOffered moves them back. A player with
// index 1 who enters while the trigger is disabled sits in inside_[1]; enabling puts him in
// offered_[1], and disabling returns him to inside_[1].
void CSATriggerNode::OfferInside() {
  for (int32_t i = 0; i < kUseTriggerPlayers; ++i) {
    CPlayer* player = Inside(i);
    inside_[i] = nullptr;
    if (player != nullptr) OfferTo(*player);
  }
}

void CSATriggerNode::WithdrawOffered() {
  for (int32_t i = 0; i < kUseTriggerPlayers; ++i) {
    CPlayer* player = Offered(i);
    // The slot is emptied even when its player can no longer be found; only one who is still there
    // goes back to inside_.
    offered_[i] = nullptr;
    if (player == nullptr) continue;
    Withdraw(*player);
    inside_[i] = player;
  }
}

// Each player has a fixed slot, so a repeated enter writes the same slot again. He is noted as
// inside whether or not an offer is made.
void CSATriggerNode::Enter(const CMessage& event, bool offer) {
  CPlayer* player = UseTrigger_EventPlayer(event);
  const int32_t index = player != nullptr ? ContextActionPlayerIndex(*player) : -1;
  if (index < 0) return;
  inside_[index] = player;
  if (offer) OfferTo(*player);
}

// While the trigger is disabled there is no offer to take back, because leaving Enabled has
// already emptied offered_; only the note that he is inside is cleared then.
void CSATriggerNode::Leave(const CMessage& event, bool withdraw) {
  CPlayer* player = UseTrigger_EventPlayer(event);
  const int32_t index = player != nullptr ? ContextActionPlayerIndex(*player) : -1;
  if (index < 0) return;
  if (withdraw) {
    Withdraw(*player);
    offered_[index] = nullptr;
  }
  inside_[index] = nullptr;
}

// The messages go out before the player is looked up, so a kTriggerMessage that names nobody still
// sends them. A list of three ids sends three messages to the target group.
void CSATriggerNode::Used(const CMessage& event) {
  ScriptObject* self = GetScriptObject();
  const FlexPropList* messages = Node_GetList(self, kCsaPropUsedMessages);
  if (!Node_ListIsEmpty(messages)) {
    for (int32_t i = 0; i < messages->count; ++i) {
      Message_SendToGroup(messages->ids[i], self, 0, 0, kCsaPropUsedTargets);
    }
  }
  CPlayer* player = UseTrigger_EventPlayer(event);
  const int32_t index = player != nullptr ? ContextActionPlayerIndex(*player) : -1;
  if (index < 0) return;
  // Only the user's own offer ends here; the other players keep theirs.
  Withdraw(*player);
  offered_[index] = nullptr;
}

// ---- BazookaTrigger ----

const StateDef BazookaTrigger::kActive = {"Active", nullptr, kBazookaActiveRows, nullptr, nullptr,
                                          0};
const StateDef BazookaTrigger::kInactive = {"Inactive", nullptr, kBazookaInactiveRows, nullptr,
                                            nullptr, 0};

uint32_t BazookaTrigger_ModelHash() { return gBazookaModelHash; }

void MarkedPlayerMode_SetBazookaTrigger(BazookaTrigger*) {}

BazookaTrigger::BazookaTrigger(ScriptObject* object) : scenePart_(*this) {
  Attach(object, &kInactive);
  const FlexPropHandle properties = GetProperties();
  respawnTicks_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kUseTriggerPropDelay));
  // Every pick-up trigger shares the one model; the last one built names it.
  gBazookaModelHash = FileBaseNameHash(FlexProp_GetString(properties, kBazookaPropModel));
  CurrentGameModeServices().QueueIntoScene(&scenePart_);
}

BazookaTrigger::~BazookaTrigger() = default;

// The list has one slot in use at most. The result can be null while playerCount_ is 1, when the
// slot no longer leads to a player.
CPlayer* BazookaTrigger::ListedPlayer() const {
  return playerCount_ > 0 ? UseTriggerPlayerOf(players_[0].get()) : nullptr;
}

void BazookaTrigger::HandToMarkedPlayerMode() {
  if (CurrentGameModeServices().GameModeCode() == kGameModeCodeMarkedPlayer) {
    MarkedPlayerMode_SetBazookaTrigger(this);
  }
}

void BazookaTrigger::SetActive(bool on) {
  if (on) {
    Activate();
  } else {
    Deactivate();
  }
}

// The listed player gets his offer at once, without a test for blocked actions or a held weapon.
// Update makes those tests and withdraws the offer if one of them fails.
void BazookaTrigger::Activate() {
  active_ = 1;
  UseTriggerSendToGroup(GetScriptObject(), kEnableMessage);
  if (CPlayer* player = ListedPlayer()) OfferTo(*player);
}

// Takes the offer back but keeps the player listed, so Activate can offer to him again if he has
// stayed inside.
void BazookaTrigger::Deactivate() {
  active_ = 0;
  UseTriggerSendToGroup(GetScriptObject(), kDisableMessage);
  if (CPlayer* player = ListedPlayer()) Withdraw(*player);
}

void BazookaTrigger::OfferTo(CPlayer& player) {
  // The buffer starts as zeros, so a missing text is empty, and the copy needs no terminator of
  // its own because it stops one unit short of the end.
  char16_t text[kCSAEntryTextLength] = {};
  if (const char16_t* formatted = FormatLocalizedString(kBazookaText, nullptr)) {
    size_t length = 0;
    while (length < kCSAEntryTextLength - 1 && formatted[length] != 0) {
      text[length] = formatted[length];
      ++length;
    }
  }
  // The entry is placed where the player stands, not at the node, so each offer has to read his
  // position anew.
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  player.GetPosition(at);
  CSAEntry entry(ActionId(), kBazookaActionType, text, kBazookaWord3, 1, 0, kBazookaKind, at,
                 RQ::Vector3(0.0f, 1.0f, 0.0f), 0.0f, GetScriptObject());
  entry.target = &player;
  CurrentContextActionServices().AddCSA(player, entry);
}

void BazookaTrigger::Withdraw(CPlayer& player) {
  CurrentContextActionServices().RemoveCSA(player, ActionId());
}

void BazookaTrigger::AddPlayer(CPlayer* player) {
  if (player == nullptr) return;
  // One entry: the local player once; a repeated enter changes nothing.
  if (playerCount_ > 0) return;
  players_[0] = player;
  playerCount_ = 1;
}

// Only the listed player's leaving clears the slot. An event for somebody else changes neither the
// list nor the offers.
void BazookaTrigger::RemovePlayer(CPlayer* player) {
  if (player == nullptr || playerCount_ == 0) return;
  if (players_[0].get() != static_cast<CGameObject*>(player)) return;
  players_[0] = nullptr;
  playerCount_ = 0;
  Withdraw(*player);
}

// A player whose actions are blocked leaves the pick-up as it is. Otherwise it is switched off
// before UseCSA is called, so a further use event finds Active() false. The delay does not start
// here: StartRespawn runs on kStartEvent.
void BazookaTrigger::OnPlayerUse(CPlayer& player) {
  ContextActionServices& actions = CurrentContextActionServices();
  if (actions.ActionsBlocked(player)) return;
  Deactivate();
  actions.UseCSA(player, ActionId(), GetReceiver());
}

// The timer sends kTimerEvent to the node's own receiver, where BazookaTimer makes the pick-up
// active again.
void BazookaTrigger::StartRespawn() {
  respawnTimer_.StartTimer(respawnTicks_, kTimerEvent, &GetReceiver());
}

// The tests are repeated on each update because blocked actions and the held weapon can change
// while the player stays inside, with no enter or leave event to tell of it.
void BazookaTrigger::Update() {
  CPlayer* player = ListedPlayer();
  if (player == nullptr) return;
  ContextActionServices& actions = CurrentContextActionServices();
  // Offered each frame while it may be taken: the list keeps one entry per id.
  if (active_ != 0 && !actions.ActionsBlocked(*player) && !actions.HoldsPickupWeapon(*player)) {
    OfferTo(*player);
  } else {
    Withdraw(*player);
  }
}

// ---- CReactivatingTrigger ----

const StateDef CReactivatingTrigger::kActive = {"Active", nullptr, kReactivatingActiveRows,
                                                ReactivatingEnterActive, nullptr, 0};
const StateDef CReactivatingTrigger::kWaitingForPermission = {
    "WaitingForPermission", nullptr, kReactivatingWaitingRows, nullptr, nullptr, 0};
const StateDef CReactivatingTrigger::kWaitingBeforeReactivate = {
    "WaitingBeforeReactivate", nullptr, kReactivatingRestingRows, nullptr, nullptr, 0};

CReactivatingTrigger::CReactivatingTrigger(ScriptObject* object) {
  // Active's entry waits for the level's start.
  Attach(object, &kActive);
  delayTicks_ = Node_SecondsToTicks(FlexProp_GetFloat(GetProperties(), kUseTriggerPropDelay));
}

CReactivatingTrigger::~CReactivatingTrigger() = default;

CPlayer* CReactivatingTrigger::User() const { return UseTriggerPlayerOf(user_.get()); }

void CReactivatingTrigger::SetUser(CPlayer* player) { user_ = player; }

// Runs at the level's start and on the way back into Active. The old user has to be cleared before
// ServeNext, which may set the next one.
void CReactivatingTrigger::EnterActive() {
  user_ = nullptr;
  active_ = 1;
  UseTriggerSendToGroup(GetScriptObject(), kEnableMessage);
  ServeNext();
}

// The use is posted as kTimerEvent and not called directly, so the table changes the state along
// with the call to Use. While active_ is 0 the player is listed, and the next EnterActive serves
// him.
void CReactivatingTrigger::RequestUse() {
  if (active_ != 0) {
    Node_PostCode(GetReceiver(), kTimerEvent);
  } else {
    AddWaiting(User());
  }
}

void CReactivatingTrigger::AddWaiting(CPlayer* player) {
  if (player == nullptr) return;
  // One entry: listed once, and a full list takes no more.
  if (waitingCount_ > 0) return;
  waiting_[0] = player;
  waitingCount_ = 1;
}

// Only the listed player is taken off; user_ stays as it is.
void CReactivatingTrigger::RemoveWaiting(CPlayer* player) {
  if (player == nullptr || waitingCount_ == 0) return;
  if (waiting_[0].get() != static_cast<CGameObject*>(player)) return;
  waiting_[0] = nullptr;
  waitingCount_ = 0;
}

// Takes the listed player off the list and makes him the user. If he entered during the rest, he
// sits in waiting_[0] until kReactivateCode brings EnterActive; he then becomes user_, and the
// posted kTimerEvent leads to Use.
void CReactivatingTrigger::ServeNext() {
  if (waitingCount_ < 1) return;
  CPlayer* next = UseTriggerPlayerOf(waiting_[0].get());
  // A waiting player who is gone leaves the list.
  waiting_[0] = nullptr;
  waitingCount_ = 0;
  if (next == nullptr) return;
  user_ = next;
  Node_PostCode(GetReceiver(), kTimerEvent);
}

// Begins the rest. While the user's mark is set, ReactivatingPlayer passes him over, so his
// entering again does not start another use. When the delay ends, kReactivateCode takes the node
// back to Active, which enables the group again.
void CReactivatingTrigger::Use() {
  active_ = 0;
  // A stray timer event has no user: nobody is marked.
  if (CPlayer* user = User()) CurrentContextActionServices().MarkTriggerUse(*user);
  UseTriggerSendToGroup(GetScriptObject(), kDisableMessage);
  reactivateTimer_.StartTimer(delayTicks_, kReactivateCode, &GetReceiver());
}

// Begins the same rest as Use but marks nobody and leaves active_ and user_ untouched; EnterActive
// sets both when the delay is over.
void CReactivatingTrigger::GiveUp() {
  UseTriggerSendToGroup(GetScriptObject(), kDisableMessage);
  reactivateTimer_.StartTimer(delayTicks_, kReactivateCode, &GetReceiver());
}
