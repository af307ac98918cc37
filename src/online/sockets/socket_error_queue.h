#pragma once

#include <cstdint>

#include "online/sockets/socket_layer.h"

// ICMP errors of a datagram socket that asked for them (IP_RECVERR): the system queues them
// beside the socket's data and reports them to poll as POLLERR.

// SocketCallback flag: the receive thread also calls the callback when the system reports
// an error on the socket; the callback drains the queue with SocketRecvError.
constexpr uint32_t kSocketCallbackOnError = 4;

struct SocketErrorInfo {
  uint8_t icmpType;      // 0 when the error did not come from an ICMP message
  uint8_t icmpCode;
  uint32_t offender;     // host order: the router or host that sent the error, 0 when unknown
  uint32_t destination;  // host order: where the datagram that failed was sent
};

// Asks the system to queue the socket's ICMP errors. 0, or a socket result below 0.
int32_t SocketEnableErrorQueue(SocketRecord* socket);
// Takes the oldest queued error: the bytes of the datagram it answers (cut to `length`),
// its details into `info`. The byte count; 0 when none is queued; below 0 on failure.
int32_t SocketRecvError(SocketRecord* socket, void* buffer, int32_t length, SocketErrorInfo* info);
