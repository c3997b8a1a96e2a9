// Whether the serial line and TCP are in use, as the protocol objects see it: set by
// the library's initialisation, read on every write and every turn of a receive thread.
#pragma once

#include <atomic>

extern std::atomic<bool> g_serialEnabled;
extern std::atomic<bool> g_netEnabled;
