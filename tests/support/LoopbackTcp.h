// TCP on 127.0.0.1 for the tests' own servers, proxies and clients: nothing of
// theirs is reached on any other address.
#pragma once

#include <cstdint>

// A listening socket on a port the system picks, which goes to port; -1 when
// the system gives none. With a backlog of 0 and one connection never
// accepted, the next connect hangs: its SYN is dropped, as on a lost link.
int listenOnLoopback(std::uint16_t& port, int backlog = 8);
// A socket connected to 127.0.0.1:port; -1 when nothing takes the connection.
int connectToLoopback(std::uint16_t port);
// A port that nothing listens on just now: bound, then let go; 0 on failure.
std::uint16_t freeLoopbackPort();
