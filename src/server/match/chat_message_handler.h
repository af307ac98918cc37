#pragma once

#include <cstdint>

class BitStream;
class NetChat;

// The handler of message 147 on the server: the sender's net id, then free text (team-only bit
// and 1 to 255 bytes) or a hand signal 0-14. A line is relayed only for the sending peer's own
// live avatar; a message cut short, empty text or a signal out of range is dropped. A relayed
// hand signal is voiced too (hand_signal_install).
void ChatMessageHandler(int32_t sender, BitStream& stream, NetChat* object);
