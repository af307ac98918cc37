"""Seeded faults for sends: loss, duplicates, jitter and, through jitter, reordering; and a
first attempt that never gets through (every send dropped until next_attempt()), as behind
a router that has no mapping yet."""

import random


class Faults:
    def __init__(self, seed=1, loss=0.0, duplicate=0.0, jitter_ms=(0, 0), drop_first_attempt=False):
        self.random = random.Random(seed)
        self.first_attempt = drop_first_attempt
        self.loss = loss
        self.duplicate = duplicate
        self.jitter_ms = jitter_ms
        self.queue = []  # (due, order, datagram, destination)
        self.order = 0
        self.counts = {"sent": 0, "lost": 0, "duplicated": 0, "first_attempt": 0}

    def next_attempt(self):
        """Ends the first attempt: later sends go out (under the other faults)."""
        self.first_attempt = False

    def send(self, datagram, destination, now):
        """Queues one send; datagrams come out of due() at their delivery time."""
        self.counts["sent"] += 1
        if self.first_attempt:
            self.counts["first_attempt"] += 1
            return
        if self.random.random() < self.loss:
            self.counts["lost"] += 1
            return
        copies = 1
        if self.random.random() < self.duplicate:
            copies = 2
            self.counts["duplicated"] += 1
        for _ in range(copies):
            delay = self.random.uniform(*self.jitter_ms)
            self.order += 1
            self.queue.append((now + delay, self.order, datagram, destination))

    def due(self, now):
        """The datagrams whose time has come, in delivery order."""
        ready = sorted(item for item in self.queue if item[0] <= now)
        self.queue = [item for item in self.queue if item[0] > now]
        return [(datagram, destination) for _due, _order, datagram, destination in ready]
