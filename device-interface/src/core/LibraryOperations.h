#pragma once
// What the exported functions do, on the library's state `theApp`. The exports only
// forward here, so tests can run the same code on fake drivers.

#include <cstdint>
#include <string>
#include <vector>

// ConnectionType, as zel_get_conn_type reports it.
enum ConnectionType : int { CONN_NONE = 0, CONN_USB = 1, CONN_SERIAL = 2, CONN_TCP = 3 };

struct UpnpDevice;

namespace zel {

bool Init(const char* port);
void Dispose();
bool Reset();

bool TestConnection();
int GetConnType();
bool IsSerial();
// Clears name[0] (when size is above 0); on success copies the open port's name, at most
// size - 1 characters.
bool IsSerial2(char* name, int size);

// 0 or -1. answer (256 bytes) and status (6 bytes) may be null.
int RequestSequence(int command, const char* data, char* answer, uint8_t* status, int sequence);

bool NetConnect(const char* host, uint32_t port);
void NetClose();
bool GetUpnpDevices(char*** names, int* count);
void FreeUpnpDevices(char** names, int count);
bool UpnpConnect(const char* name, uint32_t port);

void StopReading(bool stop);
int UsbWrite(const uint8_t* data, int length);
int UsbRead(uint8_t* buffer, int length, uint32_t timeoutMs);
int ExBufferElements();
int ExBufferRead(uint8_t* buffer, int length);

// Stores host and port as the TCP address and connects the first driver's protocol object
// to it; a TCP client connected elsewhere is closed first (with keepClientUnlessHostStored,
// only when an address was stored before). A close or disposal after the link's count of
// closes stood at closesSeen (taken when the caller began) ends it.
bool ConnectTo(const std::string& host, uint16_t port, bool keepClientUnlessHostStored, uint64_t closesSeen);

// The discovery names: each device's friendly name, or its UDN when that is empty.
std::vector<std::string> DeviceNames(const std::vector<UpnpDevice>& devices);

// The discovery list handed to the caller: a new array when *names is null (none for an
// empty list), one newly allocated copy per name, *count := the number of names. False
// when memory ran out; nothing is then left allocated.
bool FillNameArray(const std::vector<std::string>& list, char*** names, int* count);

}  // namespace zel
