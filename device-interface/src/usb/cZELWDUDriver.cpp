#include "cZELWDUDriver.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "serial/CRSComSupp.h"
#include "core/DllApp.h"
#include "support/Log.h"
#include "usb/UsbEndpointRule.h"
#include "usb/UsbTransferRules.h"
#include "platform/DebugOutput.h"

namespace {

constexpr std::chrono::milliseconds kDeviceWait{3500};
constexpr std::chrono::milliseconds kReattachWait{6000};
constexpr std::chrono::milliseconds kResetPause{100};
constexpr std::chrono::milliseconds kSettleAfterReset{200};
constexpr int kResetAttempts = 3;
constexpr size_t kInterfacePathBuffer = 36;

void Sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace

// ---------------------------------------------------------------- device record

CWduDevice::CWduDevice() : lock(std::make_shared<platform::CriticalSection>()) {}

void CWduDevice::Clear(bool signalClosed) {
  std::shared_ptr<CRSComSupp> serial;
  {
    std::lock_guard guard(*lock);
    attached = false;
    interfacePath[0] = '\0';
    if (cZELProtocol* link = Protocol()) {
      if (signalClosed) link->SignalClosed();
      serial = link->GetSerial();
    }
    handle = nullptr;
  }
  Changed();
  // Its reader never takes the record lock, so the join may run without it.
  if (serial) serial->CloseAll();
}

cZELProtocol* CWduDevice::EnsureProtocol(iCOMDriver* owner) { return protocol_.Ensure(owner, &LibraryNetAddress); }

cZELProtocol* CWduDevice::Protocol() { return protocol_.Get(); }

std::unique_ptr<cZELProtocol> CWduDevice::TakeProtocol() { return protocol_.Take(); }

WDU_DEVICE_HANDLE CWduDevice::Handle() {
  std::lock_guard guard(*lock);
  return handle;
}

bool CWduDevice::WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard guard(changeMutex_);
      seen = generation_;
    }
    {
      std::lock_guard guard(*lock);
      if (ready()) return true;
    }
    std::unique_lock wait(changeMutex_);
    if (!changed_.wait_until(wait, deadline, [&] { return generation_ != seen; })) {
      wait.unlock();
      std::lock_guard guard(*lock);
      return ready();
    }
  }
}

void CWduDevice::Changed() {
  {
    std::lock_guard guard(changeMutex_);
    ++generation_;
  }
  changed_.notify_all();
}

// ---------------------------------------------------------------- pipe for the transfer rules

class cZELWDUDriver::Pipe : public UsbPipe {
 public:
  explicit Pipe(cZELWDUDriver& driver) : driver_(driver) {}

  // Read without the lock: a reset in progress makes it false, so transfers end at once.
  bool IsOpen() override { return driver_.device_.attached; }
  const void* TakeHandle() override { return driver_.device_.Handle(); }
  Outcome Transfer(const void* handle, bool out, uint8_t* data, int32_t length, int32_t timeoutMs,
                   int32_t& moved, int32_t& code) override {
    uint32_t count = 0;
    const uint32_t status = driver_.api_.Transfer(
        const_cast<void*>(handle), out ? kPipeOut : kPipeIn, out ? 0 : 1, WDU_TRANSFER_SHORT_OK,
        data, static_cast<uint32_t>(std::max(length, 0)), &count, nullptr,
        static_cast<uint32_t>(std::max(timeoutMs, 0)));
    moved = static_cast<int32_t>(std::min<uint32_t>(count, static_cast<uint32_t>(length)));
    code = static_cast<int32_t>(status);
    if (status == WDU_STATUS_SUCCESS) return Outcome::Done;
    if (status == WDU_STATUS_TIME_OUT) return Outcome::TimedOut;
    return Outcome::Failed;
  }
  void ClearHalt(const void* handle, bool out) override {
    driver_.api_.ResetPipe(const_cast<void*>(handle), out ? kPipeOut : kPipeIn);
  }
  int32_t OutPacketSize() override {
    std::lock_guard guard(*driver_.device_.lock);
    return static_cast<int32_t>(driver_.device_.outPacketSize);
  }
  int32_t ReadTimeoutResult(int32_t) override { return -1; }
  const char* LogTag() override { return "Kusb"; }
  uint32_t VendorId() override {
    std::lock_guard guard(*driver_.device_.lock);
    return driver_.device_.vendorId;
  }
  uint32_t ProductId() override {
    std::lock_guard guard(*driver_.device_.lock);
    return driver_.device_.productId;
  }

 private:
  cZELWDUDriver& driver_;
};

// ---------------------------------------------------------------- driver

cZELWDUDriver::cZELWDUDriver() : api_(WduCurrentApi()) {
  device_.api = &api_;
  matchTables_[0] = WDU_MATCH_TABLE{};
  matchTables_[0].wVendorId = 0x0483;
  matchTables_[0].wProductId = 0x5740;
  matchTables_[1] = matchTables_[0];
  matchTables_[1].wProductId = 0x5741;
  eventTable_.pfDeviceAttach = &KusbOnAttach;
  eventTable_.pfDeviceDetach = &KusbOnDetach;
  eventTable_.pfPowerChange = &KusbOnPowerChange;
  eventTable_.pUserData = &device_;
  // The Open made here starts the protocol without serial port and TCP;
  // zel_init sets both again from the settings once the drivers exist.
  g_serialEnabled = false;
  g_netEnabled = false;
  Initialize();
}

cZELWDUDriver::~cZELWDUDriver() { Dispose(); }

uint32_t cZELWDUDriver::InitLayer() {
  WDU_DRIVER_HANDLE handle = nullptr;
  uint32_t status = api_.Init(&handle, matchTables_, 2, &eventTable_, WDU_INIT_DEFAULT);
  if (status != WDU_STATUS_SUCCESS) {
    if (handle != nullptr) api_.Uninit(handle);
    handle = nullptr;
  } else if (handle == nullptr) {
    status = WDU_STATUS_NO_HANDLE;
  }
  wduHandle_ = handle;
  return status;
}

bool cZELWDUDriver::Initialize() {
  uint32_t status = 0xFFFFFFFFu;
  {
    std::lock_guard guard(driverLock_);
    if (!initialized) {
      if (WDU_DRIVER_HANDLE old = wduHandle_.exchange(nullptr)) api_.Uninit(old);
      if (api_.DriverName(kKernelDriverName) == nullptr) {
        status = WDU_STATUS_DRIVER_NAME;
      } else if ((status = InitLayer()) == WDU_STATUS_SUCCESS) {
        initialized = true;
        platform::DebugOutput("Kusb device manager is null !");
      }
    }
    Open(theApp.GetSerialPort().c_str(), static_cast<uint32_t>(theApp.GetBaudRate()));
  }
  if (!initialized) LogMessage("Kernel mode init failed %d", static_cast<int>(status));
  return initialized;
}

bool cZELWDUDriver::IsInitialized() { return initialized; }

bool cZELWDUDriver::IsDeviceOpen() { return device_.attached; }

bool cZELWDUDriver::Open(const char* portName, uint32_t baudRate) {
  std::lock_guard guard(driverLock_);
  try {
    if (!initialized) return false;
    cZELProtocol* const link = device_.EnsureProtocol(this);
    const bool started = link->StartReceiveThread(portName, baudRate);
    if (!started) platform::DebugOutput("Kusb device connection failed");
    // The layer reports the devices present itself; there is no attach of our own.
    return started && (IsDeviceOpen() || link->HasSerial());
  } catch (...) {
    return false;
  }
}

void cZELWDUDriver::CloseDevice() {
  try {
    device_.Clear(true);
  } catch (...) {
  }
}

void cZELWDUDriver::Dispose() {
  std::unique_ptr<cZELProtocol> old;
  {
    std::lock_guard guard(driverLock_);
    try {
      device_.Clear(true);
      initialized = false;
      if (WDU_DRIVER_HANDLE handle = wduHandle_.exchange(nullptr)) {
        api_.Uninit(handle);
        platform::DebugOutput("Kusb device dispose Ok");
      }
      // An attach report may have come in while the layer was ending.
      device_.Clear(true);
    } catch (...) {
    }
    old = device_.TakeProtocol();
  }
  // Its end joins the receive thread, which takes the record lock.
  old.reset();
}

int32_t cZELWDUDriver::Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
  Pipe pipe(*this);
  return UsbTransferRules::Write(pipe, data, length, timeoutMs, lastWriteResult_);
}

int32_t cZELWDUDriver::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) {
  Pipe pipe(*this);
  return UsbTransferRules::Read(pipe, buffer, length, timeoutMs, lastReadResult_);
}

void cZELWDUDriver::ResetPipes() {
  std::lock_guard guard(*device_.lock);
  if (device_.handle == nullptr) return;
  api_.ResetPipe(device_.handle, kPipeOut);
  api_.ResetPipe(device_.handle, kPipeIn);
}

void cZELWDUDriver::ClearHalt() {
  try {
    ResetPipes();
  } catch (...) {
  }
}

int32_t cZELWDUDriver::LastWriteError() { return lastWriteResult_; }

int32_t cZELWDUDriver::LastReadError() { return lastReadResult_; }

cZELProtocol* cZELWDUDriver::GetProtocol() { return device_.Protocol(); }

bool cZELWDUDriver::ResetDevice(bool full) {
  try {
    return UsbTransferRules::Reset(driverLock_, GetProtocol(), usbEnabled,
                                   [this, full] { return UsbRecovery(full); });
  } catch (...) {
    return false;
  }
}

bool cZELWDUDriver::UsbRecovery(bool full) {
  if (!full) {
    device_.WaitFor([this] { return device_.handle != nullptr || device_.interfacePath[0] != '\0'; },
                    kDeviceWait);
  }
  if (device_.Handle() == nullptr) return false;
  ResetPipes();
  if (device_.Handle() == nullptr) return false;

  const bool reset = HardReset(full);
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  {
    std::lock_guard guard(*device_.lock);
    vendorId = device_.vendorId;
    productId = device_.productId;
  }
  if (reset) {
    if (!full)
      LogMessage("Kusb Device Reset %04X : %04X", vendorId, productId);
    else
      LogMessage("Kusb Full Device Reset %04X : %04X  %s", vendorId, productId, "successful");
  } else {
    if (full) {
      // Rebuild the layer; the record's handle would not survive it.
      std::lock_guard guard(driverLock_);
      initialized = false;
      if (WDU_DRIVER_HANDLE handle = wduHandle_.exchange(nullptr)) {
        device_.Clear(true);
        api_.Uninit(handle);
      }
      if (InitLayer() == WDU_STATUS_SUCCESS) initialized = true;
    }
    LogMessage("Kusb Full Device Reset %04X : %04X  %s", vendorId, productId, "failed");
  }

  if (wduHandle_.load() != nullptr)
    device_.WaitFor([this] { return device_.handle != nullptr; }, kReattachWait);
  if (device_.Handle() == nullptr) return false;
  Sleep(kSettleAfterReset);
  return true;
}

bool cZELWDUDriver::HardReset(bool full) {
  // Held throughout: attach and detach reports that a port cycle causes wait for it.
  std::lock_guard guard(*device_.lock);
  const WDU_DEVICE_HANDLE handle = device_.handle;
  if (handle == nullptr) return false;
  // Counts as not attached meanwhile, so that writes and reads return at once.
  device_.attached = false;
  try {
    ResetPipes();
    bool hard = false;
    for (int i = 0; i < kResetAttempts && !hard; ++i) {
      if (api_.ResetDevice(handle, WDU_RESET_HARD) == WDU_STATUS_SUCCESS) {
        api_.SetInterface(handle, device_.interfaceNumber, device_.alternateSetting);
        hard = true;
      } else {
        Sleep(kResetPause);
      }
    }
    if (hard && !full) {
      device_.attached = true;
      return true;
    }
    for (int i = 0; i < kResetAttempts; ++i) {
      if (api_.ResetDevice(handle, WDU_RESET_PORT_CYCLE) == WDU_STATUS_SUCCESS) {
        // The layer reports the device gone and back; no request is woken for it.
        device_.Clear(false);
        Sleep(kResetPause);
        return true;
      }
      Sleep(kResetPause);
    }
  } catch (...) {
  }
  device_.attached = device_.handle != nullptr;
  return false;
}

// ---------------------------------------------------------------- layer reports

bool cZELWDUDriver::KusbOnAttach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info,
                                 void* userData) {
  auto* record = static_cast<CWduDevice*>(userData);
  if (record == nullptr || !UsbOwnerAllows(DRIVER_WDU)) return false;
  std::lock_guard guard(*record->lock);
  // A further matching device is taken but not used.
  if (record->handle != nullptr) return true;
  try {
    record->handle = device;
    record->Changed();
    if (device != nullptr && info != nullptr && !info->Configurations.empty()) {
      record->vendorId = info->Descriptor.idVendor;
      record->productId = info->Descriptor.idProduct;
      // The setting each interface runs now; the first that carries frames and can be
      // selected is taken.
      std::vector<UsbInterfaceLayout> interfaces;
      for (const WDU_INTERFACE& iface : info->Configurations.front().Interfaces) {
        UsbInterfaceLayout& layout = interfaces.emplace_back();
        layout.activeSetting = iface.ActiveAltSetting < 0 ? static_cast<int>(iface.AlternateSettings.size())
                                                          : iface.ActiveAltSetting;
        for (const WDU_ALTERNATE_SETTING& alt : iface.AlternateSettings) {
          UsbInterfaceSetting& setting = layout.settings.emplace_back();
          setting.interfaceNumber = alt.Descriptor.bInterfaceNumber;
          setting.alternateSetting = alt.Descriptor.bAlternateSetting;
          for (const WDU_ENDPOINT_DESCRIPTOR& ep : alt.Endpoints)
            setting.endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
        }
      }
      for (const UsbBulkChoice& choice : ChooseBulkEndpoints(interfaces).candidates) {
        record->inPacketSize = choice.inPacketSize;
        record->outPacketSize = choice.outPacketSize;
        std::snprintf(record->interfacePath, kInterfacePathBuffer, "\\\\?\\usb#vid_%04X&pid_%04X",
                      record->vendorId, record->productId);
        record->interfaceNumber = static_cast<uint32_t>(choice.interfaceNumber);
        record->alternateSetting = static_cast<uint32_t>(choice.alternateSetting);
        record->Changed();
        if (record->api->SetInterface(device, record->interfaceNumber, record->alternateSetting) !=
                WDU_STATUS_SUCCESS ||
            record->api->GetDeviceAddr(device, &record->deviceAddress) != WDU_STATUS_SUCCESS)
          continue;
        // One compare-and-set: the other driver may have taken USB meanwhile.
        if (!ClaimUsbOwner(DRIVER_WDU)) break;
        LogMessage("Kusb attach device %04X : %04X on iface %d", record->vendorId, record->productId,
                   static_cast<int>(record->interfaceNumber));
        record->attached = true;
        record->Changed();
        return true;
      }
    }
  } catch (...) {
    LogMessage("Kusb device open exception ...");
  }
  // Nothing was opened that a request could be waiting on, so the protocol
  // (and a serial link it may carry) is left alone.
  record->attached = false;
  record->handle = nullptr;
  record->interfacePath[0] = '\0';
  record->Changed();
  LogMessage("Kusb attach device failed");
  return false;
}

void cZELWDUDriver::KusbOnDetach(WDU_DEVICE_HANDLE device, void* userData) {
  auto* record = static_cast<CWduDevice*>(userData);
  if (record == nullptr) return;
  try {
    std::lock_guard guard(*record->lock);
    // Another device taken but not used, or one a port cycle already let go.
    if (record->handle == nullptr || record->handle != device) return;
    LogMessage("Kusb detach device %04X : %04X", record->vendorId, record->productId);
    record->Clear(true);
  } catch (...) {
  }
}

bool cZELWDUDriver::KusbOnPowerChange(WDU_DEVICE_HANDLE, uint32_t, void*) { return true; }
