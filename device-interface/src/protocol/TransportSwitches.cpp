/*
 * Until initialisation sets them, serial counts as in use, TCP not.
 */
#include "TransportSwitches.h"

std::atomic<bool> g_serialEnabled{true};
std::atomic<bool> g_netEnabled{false};
