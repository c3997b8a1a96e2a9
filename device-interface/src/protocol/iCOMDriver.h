// The library's transport driver interface. A driver carries a whole
// connection: USB through itself, serial and TCP through its protocol object.
#pragma once

#include <atomic>
#include <cstdint>

class cZELProtocol;

class iCOMDriver {
 public:
  iCOMDriver() = default;
  iCOMDriver(const iCOMDriver&) = delete;
  iCOMDriver& operator=(const iCOMDriver&) = delete;
  virtual ~iCOMDriver() = default;

  // Slot order is part of the contract: keep it.
  virtual bool IsInitialized() = 0;
  // Cheap: the protocol's receive thread asks on every turn.
  virtual bool IsDeviceOpen() = 0;
  virtual bool Open(const char* portName, uint32_t baudRate) = 0;
  virtual void CloseDevice() = 0;
  // Closes the device and ends what still runs on the driver: a waiting request returns
  // -1 at once, the protocol's threads stop and its lines close, and nothing is opened or
  // reset again. A caller on another thread may still hold the driver: the protocol
  // object stays (GetProtocol gives none) until the destructor, which calls this too.
  virtual void Dispose() = 0;
  virtual int32_t Write(const uint8_t* data, int32_t length, int32_t timeoutMs) = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) = 0;
  virtual void ClearHalt() = 0;
  virtual int32_t LastWriteError() = 0;
  virtual int32_t LastReadError() = 0;
  virtual bool ResetDevice(bool full) = 0;
  virtual cZELProtocol* GetProtocol() = 0;

  // The USB stack is ready; set by the implementation.
  std::atomic<bool> initialized{false};
  // The use-USB setting, copied in by every initialisation; read by the
  // receive thread while the caller's thread may rewrite it.
  std::atomic<bool> usbEnabled{true};
};
