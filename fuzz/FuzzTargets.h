// The fuzz entry functions: one for each place where outside bytes enter. The
// fuzz build wraps each in LLVMFuzzerTestOneInput; the normal build's replay
// test calls them with the stored cases.
#pragma once

#include <cstddef>
#include <cstdint>

// Replies from the controller, in any bytes, lengths and time splits, to queries
// and motions chosen by the input.
int fuzzControllerReplies(const std::uint8_t* data, std::size_t size);
// A typed Set Value, judged by the shared value rules and sent as a move.
int fuzzValueEntry(const std::uint8_t* data, std::size_t size);
// The command-line client's arguments, on a scripted controller.
int fuzzPirvctlArgs(const std::uint8_t* data, std::size_t size);
// What a serial server sends on an RFC 2217 connection, cut as the input chooses.
int fuzzTelnetStream(const std::uint8_t* data, std::size_t size);
// What a server sends on a network port, between the port's calls.
int fuzzNetworkPump(const std::uint8_t* data, std::size_t size);
// A port's URL, as PIRVSAMPLE_COM1 may hold one.
int fuzzPortUrl(const std::uint8_t* data, std::size_t size);
