#pragma once
// The one way the setup tool sends a device command.

#include <atomic>
#include <string>

// 1 while the connection monitor's last test found a device through the
// library: the sender then goes through the library, else over the direct
// serial link. Written only by the monitor.
extern std::atomic<int> m_bDllConnected;

// True when the command FAILED. The answer is always replaced: the device's
// answer text, or a failure text ("Error", or the direct link's text).
bool SendDeviceCommand(std::string& answer, std::string data, unsigned command);
