// The system's windows.h, included the one way that every Windows-only file of
// the program includes it: lean, so that it brings no Winsock 1 and winsock2.h
// may follow it, and without the min and max macros that would break std::min
// and std::max. Elsewhere it includes nothing.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
