/*
 * Carries out the exported calls on theApp's drivers, trying type 1 before type 2. The templates
 * below hold each driver by shared_ptr while they use it, and they look it up with GetDriver, so
 * even a query such as GetConnType may create drivers. Requests instead take the driver that
 * WaitForConnectedDriver picks and run one at a time under a request lock. Calls that connect TCP
 * work with a count of closes taken at their start, so that a close made meanwhile wins.
 */
#include "LibraryOperations.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "tcp/CClientSock.h"
#include "serial/CRSComSupp.h"
#include "core/DllApp.h"
#include "protocol/cZELProtocol.h"
#include "protocol/iCOMDriver.h"

namespace zel {
namespace {

constexpr int32_t kRawWriteTimeoutMs = 3500;
constexpr int DriverTypes[] = {DRIVER_WDU, DRIVER_LIBUSB};

// Runs visit(driver, protocol) on type 1, then type 2, for each driver that has a protocol
// object, until visit returns true. The drivers stay alive while visit runs.
template <class Visit>
bool ForEachProtocol(Visit visit) {
  for (const int type : DriverTypes) {
    const std::shared_ptr<iCOMDriver> driver = theApp.GetDriver(type);
    cZELProtocol* const protocol = driver ? driver->GetProtocol() : nullptr;
    if (protocol != nullptr && visit(*driver, *protocol)) return true;
  }
  return false;
}

// Runs use(protocol) on the protocol object of the first driver with an open USB device
// (raw access to the ExBuffer), the driver kept alive meanwhile; 0 when there is none.
template <class Use>
int WithFirstOpenDevice(Use use) {
  for (const int type : DriverTypes) {
    const std::shared_ptr<iCOMDriver> driver = theApp.GetDriver(type);
    if (!driver || !driver->IsDeviceOpen()) continue;
    // Asked once: a disposal meanwhile takes the object out of the driver, not away.
    if (cZELProtocol* const protocol = driver->GetProtocol()) return use(*protocol);
  }
  return 0;
}

// With no protocol object there is nothing to pause, so access runs directly.
template <class Access>
int RunPaused(cZELProtocol* protocol, Access access) {
  return protocol != nullptr ? protocol->RunPaused(access) : access();
}

// The serial port of a protocol object when it is open and serial use is on.
std::shared_ptr<CRSComSupp> OpenSerialPort(cZELProtocol* protocol) {
  if (protocol == nullptr || !g_serialEnabled) return nullptr;
  std::shared_ptr<CRSComSupp> port = protocol->GetSerial();
  return port && port->IsOpen() ? port : nullptr;
}

// Raw access, type 1 then type 2: the first driver with an open USB device goes through
// usb, else the first open serial port through serial; the receive thread is paused
// first in both cases. 0 when neither is there.
template <class Usb, class Serial>
int RawAccess(Usb usb, Serial serial) {
  for (const int type : DriverTypes) {
    const std::shared_ptr<iCOMDriver> driver = theApp.GetDriver(type);
    if (!driver) continue;
    cZELProtocol* const protocol = driver->GetProtocol();
    // Each driver is tried for USB and then serial before the next one, so an open serial port on
    // type 1 is used even when type 2 has an open USB device.
    if (driver->IsDeviceOpen()) return RunPaused(protocol, [&] { return usb(*driver); });
    if (const std::shared_ptr<CRSComSupp> port = OpenSerialPort(protocol))
      return RunPaused(protocol, [&] { return serial(*port); });
  }
  return 0;
}

}  // namespace

bool Init(const char* port) { return theApp.Init(port); }

void Dispose() { theApp.Dispose(); }

bool Reset() { return theApp.Reset(); }

bool TestConnection() {
  // Taken before the drivers are created, as that may take time in which the caller closes the
  // link.
  const uint64_t closes = theApp.LinkCloses();
  if (!theApp.EnsureDrivers()) return false;
  for (const int type : DriverTypes) {
    const std::shared_ptr<iCOMDriver> driver = theApp.GetDriver(type);
    if (!driver) continue;
    // An open USB device or serial port is enough by itself; nothing is sent to the device. Only
    // the TCP branch does real work.
    if (theApp.useUsb && driver->IsDeviceOpen()) return true;
    cZELProtocol* const protocol = driver->GetProtocol();
    if (protocol == nullptr) continue;
    if (theApp.useSerial && protocol->HasSerial()) return true;
    if (!theApp.useNet) continue;
    // The test connects: a link the caller closed is open to requests again.
    theApp.ReopenNet(closes);
    // A failed connect moves on to the next driver, still with the first count, so a close during
    // the first attempt also ends the second.
    if (protocol->ConnectNet(closes)) return true;
  }
  return false;
}

// The first driver with a usable transport decides, and the USB, serial, TCP order holds only
// within one driver: type 1 on TCP gives 3 even if type 2 has USB open.
int GetConnType() {
  int type = CONN_NONE;
  ForEachProtocol([&](iCOMDriver& driver, cZELProtocol& protocol) {
    if (theApp.useUsb && driver.IsDeviceOpen()) {
      type = CONN_USB;
    } else if (theApp.useSerial && protocol.HasSerial()) {
      type = CONN_SERIAL;
    } else if (theApp.useNet && protocol.HasNet()) {
      type = CONN_TCP;
    }
    return type != CONN_NONE;
  });
  return type;
}

bool IsSerial() { return IsSerial2(nullptr, 0); }

bool IsSerial2(char* name, int size) {
  if (name != nullptr && size > 0) name[0] = '\0';
  std::string portName;
  const bool open = ForEachProtocol([&](iCOMDriver&, cZELProtocol& protocol) {
    const std::shared_ptr<CRSComSupp> port = protocol.GetSerial();
    if (!theApp.useSerial || !port || !port->IsOpen()) return false;
    portName = port->GetPortName();
    return true;
  });
  // A size of 1 has room for the terminator alone, already written above. With size 5, "COM12" is
  // cut to "COM1" and the terminator goes to name[4].
  if (open && name != nullptr && size > 1) {
    const size_t count = std::min(portName.size(), static_cast<size_t>(size) - 1);
    portName.copy(name, count);
    name[count] = '\0';
  }
  return open;
}

int RequestSequence(int command, const char* data, char* answer, uint8_t* status, int sequence) {
  // Only the first byte is cleared here, so after a failure the rest of the caller's buffer keeps
  // its old content.
  if (answer != nullptr) answer[0] = '\0';
  if (status != nullptr) std::memset(status, 0, sizeof DeviceAnswer{}.status);
  // Held until the exchange ends, so that a disposal meanwhile cannot end the driver.
  const std::shared_ptr<iCOMDriver> driver = theApp.WaitForConnectedDriver();
  if (!driver) return -1;
  cZELProtocol* const protocol = driver->GetProtocol();
  if (protocol == nullptr) return -1;

  DeviceAnswer block{};
  int result = -1;
  // An exception from the lock or the request is swallowed and leaves result at -1; the guard
  // releases the lock on the way out.
  try {
    // Locked only after the wait for a driver, so a caller still waiting for a connection does not
    // hold up one that has its driver.
    std::lock_guard<platform::CriticalSection> lock(g_requestLocks[protocol->DeviceIndex()]);
    // Only the low byte is passed on: 0x0102 gives 2, and 0x0100 gives 0 just as 0 does.
    const uint8_t sequenceByte = (sequence & 0xFFFF) == 0 ? 0 : static_cast<uint8_t>(sequence & 0xFF);
    result = protocol->Request(static_cast<uint16_t>(command & 0xFFFF), data != nullptr ? data : "", &block,
                               sequenceByte);
    if (result == 0 && answer != nullptr) {
      // The length is bounded by the block, as its text may lack a terminator; the bytes after the
      // text are then zeroed.
      const size_t length = strnlen(reinterpret_cast<const char*>(block.text), sizeof block.text);
      std::memcpy(answer, block.text, length);
      std::memset(answer + length, 0, sizeof block.text - length);
    }
    // Copied whatever the result, so a failed request hands back what it left in the block, zeros
    // if nothing.
    if (status != nullptr) std::memcpy(status, block.status, sizeof block.status);
  } catch (...) {
  }
  return result;
}

bool NetConnect(const char* host, uint32_t port) {
  const uint64_t closes = theApp.LinkCloses();
  // The port is cut to 16 bits before the zero test: 65536 becomes 0 and is refused, 65616 becomes
  // 80.
  const uint16_t portNumber = static_cast<uint16_t>(port & 0xFFFF);
  if (host == nullptr || host[0] == '\0' || portNumber == 0) return false;
  return ConnectTo(host, portNumber, false, closes);
}

bool ConnectTo(const std::string& host, uint16_t port, bool keepClientUnlessHostStored, uint64_t closesSeen) {
  bool hadHost = false;
  // ConnectNet is given no address, so the new one must be stored before it runs. It stays stored
  // even when the connect fails or no driver exists.
  const bool same = theApp.SetNetAddress(host, std::to_string(port), &hadHost, closesSeen);
  theApp.useNet = true;
  // An unchanged address keeps the present client. With a new one, NetConnect closes the client in
  // any case, while UpnpConnect spares it if no host was stored before.
  const bool closeOld = !same && (hadHost || !keepClientUnlessHostStored);
  bool connected = false;
  const bool tried = ForEachProtocol([&](iCOMDriver&, cZELProtocol& protocol) {
    g_netEnabled = true;
    const std::shared_ptr<CClientSock> client = protocol.GetClient();
    if (client && closeOld) client->Close();
    connected = protocol.ConnectNet(closesSeen);
    // Returns true even after a failed connect, so the second driver is not tried.
    return true;
  });
  return tried && connected;
}

void NetClose() {
  // Recorded first: no request connects the link again from here on.
  theApp.CloseNetByCaller();
  ForEachProtocol([](iCOMDriver&, cZELProtocol& protocol) {
    protocol.CloseNet();
    // False keeps the loop going, so the links of both drivers are closed.
    return false;
  });
}

void StopReading(bool stop) {
  ForEachProtocol([stop](iCOMDriver&, cZELProtocol& protocol) {
    protocol.SetPaused(stop);
    return false;
  });
}

int UsbWrite(const uint8_t* data, int length) {
  if (length <= 0 || data == nullptr) return 0;
  return RawAccess([&](iCOMDriver& driver) { return driver.Write(data, length, kRawWriteTimeoutMs); },
                   [&](CRSComSupp& port) {
                     // Any failure code of the port becomes -1. The write timeout applies to the
                     // USB path alone.
                     return port.Write(data, static_cast<uint32_t>(length)) == 0 ? 0 : -1;
                   });
}

int UsbRead(uint8_t* buffer, int length, uint32_t timeoutMs) {
  if (length <= 0 || buffer == nullptr) return 0;
  // Clamped because a plain cast would turn 0xFFFFFFFF into -1; it becomes 2147483647 instead. The
  // serial path takes no timeout.
  const auto timeout = static_cast<int32_t>(std::min<uint32_t>(timeoutMs, INT32_MAX));
  return RawAccess([&](iCOMDriver& driver) { return driver.Read(buffer, length, timeout); },
                   [&](CRSComSupp& port) { return port.ReadBuffered(buffer, length); });
}

int ExBufferElements() {
  return WithFirstOpenDevice([](cZELProtocol& protocol) { return protocol.ExBufferCount(); });
}

int ExBufferRead(uint8_t* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  return WithFirstOpenDevice([&](cZELProtocol& protocol) { return protocol.ExBufferRead(buffer, length); });
}

bool FillNameArray(const std::vector<std::string>& list, char*** names, int* count) {
  if (list.empty()) {
    if (count != nullptr) *count = 0;
    return true;
  }
  // Noted before the allocation, since *names is non-null afterwards. An array brought by the
  // caller needs at least list.size() slots, and its old entries are overwritten without being
  // freed.
  const bool ownArray = *names == nullptr;
  if (ownArray) {
    *names = static_cast<char**>(std::calloc(list.size(), sizeof(char*)));
    if (*names == nullptr) return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    char* copy = strdup(list[i].c_str());
    if (copy == nullptr) {
      // Undoes just the copies made so far: if the third strdup fails, slots 0 and 1 are freed and
      // nulled. A caller's own array survives, and *count is left unwritten.
      for (size_t j = 0; j < i; ++j) {
        std::free((*names)[j]);
        (*names)[j] = nullptr;
      }
      if (ownArray) {
        std::free(*names);
        *names = nullptr;
      }
      return false;
    }
    (*names)[i] = copy;
  }
  if (count != nullptr) *count = static_cast<int>(list.size());
  return true;
}

// Expects an array and strings from the C allocator, with the count FillNameArray reported: a
// smaller one leaks the remaining names, a larger one reads past the array. Null entries do no
// harm, as free ignores them.
void FreeUpnpDevices(char** names, int count) {
  if (names == nullptr) return;
  for (int i = 0; i < count; ++i) {
    std::free(names[i]);
    names[i] = nullptr;
  }
  std::free(names);
}

}  // namespace zel
