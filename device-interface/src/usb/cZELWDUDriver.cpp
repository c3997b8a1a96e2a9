#include "cZELWDUDriver.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "serial/CRSComSupp.h"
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

std::string InterfacePath(uint32_t vendorId, uint32_t productId) {
  char path[kInterfacePathBuffer];
  std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04X&pid_%04X", vendorId, productId);
  return path;
}

}  // namespace

// ---------------------------------------------------------------- device record

CWduDevice::CWduDevice(const WduApi& api, const UsbDriverSettings& settings) : api_(api), settings_(settings) {}

bool CWduDevice::Attach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info) {
  std::lock_guard guard(lock_);
  if (handle_ != nullptr) return true;
  // A driver being disposed of takes no device: the next driver may want it.
  if (retired_) return false;
  try {
    handle_ = device;
    Changed();
    if (device != nullptr && info != nullptr && SelectInterface(device, *info)) return true;
  } catch (...) {
    LogMessage("Kusb device open exception ...");
  }
  // Nothing was opened that a request could be waiting on, so the protocol
  // (and a serial link it may carry) is left alone.
  attached_ = false;
  handle_ = nullptr;
  interfacePath_.clear();
  Changed();
  LogMessage("Kusb attach device failed");
  return false;
}

bool CWduDevice::SelectInterface(WDU_DEVICE_HANDLE device, const WDU_DEVICE& info) {
  if (info.Configurations.empty()) return false;
  vendorId_ = info.Descriptor.idVendor;
  productId_ = info.Descriptor.idProduct;
  // The setting each interface runs now; the first that carries frames and can be
  // selected is taken.
  std::vector<UsbInterfaceLayout> interfaces;
  for (const WDU_INTERFACE& iface : info.Configurations.front().Interfaces) {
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
    outPacketSize_ = choice.outPacketSize;
    interfacePath_ = InterfacePath(vendorId_, productId_);
    interfaceNumber_ = static_cast<uint32_t>(choice.interfaceNumber);
    alternateSetting_ = static_cast<uint32_t>(choice.alternateSetting);
    Changed();
    uint32_t address = 0;
    if (api_.SetInterface(device, interfaceNumber_, alternateSetting_) != WDU_STATUS_SUCCESS ||
        api_.GetDeviceAddr(device, &address) != WDU_STATUS_SUCCESS)
      continue;
    // One compare-and-set: the other driver may have taken USB meanwhile.
    if (!ClaimUsbOwner(settings_.usbOwner, DRIVER_WDU)) return false;
    LogMessage("Kusb attach device %04X : %04X on iface %d", vendorId_, productId_,
               static_cast<int>(interfaceNumber_));
    attached_ = true;
    Changed();
    return true;
  }
  return false;
}

void CWduDevice::Detach(WDU_DEVICE_HANDLE device) {
  std::lock_guard guard(lock_);
  // Another device taken but not used, or one a port cycle already let go.
  if (handle_ == nullptr || handle_ != device) return;
  LogMessage("Kusb detach device %04X : %04X", vendorId_, productId_);
  Clear(true);
}

void CWduDevice::Clear(bool signalClosed) {
  std::shared_ptr<CRSComSupp> serial;
  {
    std::lock_guard guard(lock_);
    attached_ = false;
    interfacePath_.clear();
    if (cZELProtocol* link = Protocol()) {
      if (signalClosed) link->SignalClosed();
      serial = link->GetSerial();
    }
    handle_ = nullptr;
  }
  Changed();
  // Its reader never takes the record lock, so the join may run without it.
  if (serial) serial->CloseAll();
}

WDU_DEVICE_HANDLE CWduDevice::Handle() {
  std::lock_guard guard(lock_);
  return handle_;
}

uint32_t CWduDevice::VendorId() {
  std::lock_guard guard(lock_);
  return vendorId_;
}

uint32_t CWduDevice::ProductId() {
  std::lock_guard guard(lock_);
  return productId_;
}

uint32_t CWduDevice::OutPacketSize() {
  std::lock_guard guard(lock_);
  return outPacketSize_;
}

void CWduDevice::ResetPipes() {
  std::lock_guard guard(lock_);
  if (handle_ == nullptr) return;
  api_.ResetPipe(handle_, cZELWDUDriver::kPipeOut);
  api_.ResetPipe(handle_, cZELWDUDriver::kPipeIn);
}

bool CWduDevice::HardReset(bool full) {
  std::lock_guard guard(lock_);
  const WDU_DEVICE_HANDLE handle = handle_;
  if (handle == nullptr) return false;
  // Counts as not attached meanwhile, so that writes and reads return at once.
  attached_ = false;
  try {
    ResetPipes();
    bool hard = false;
    for (int i = 0; i < kResetAttempts && !hard; ++i) {
      if (api_.ResetDevice(handle, WDU_RESET_HARD) == WDU_STATUS_SUCCESS) {
        api_.SetInterface(handle, interfaceNumber_, alternateSetting_);
        hard = true;
      } else {
        Sleep(kResetPause);
      }
    }
    if (hard && !full) {
      attached_ = true;
      return true;
    }
    for (int i = 0; i < kResetAttempts; ++i) {
      if (api_.ResetDevice(handle, WDU_RESET_PORT_CYCLE) == WDU_STATUS_SUCCESS) {
        // The layer reports the device gone and back; no request is woken for it.
        Clear(false);
        Sleep(kResetPause);
        return true;
      }
      Sleep(kResetPause);
    }
  } catch (...) {
  }
  attached_ = handle_ != nullptr;
  return false;
}

bool CWduDevice::WaitForDevice(std::chrono::milliseconds limit) {
  return WaitFor([this] { return retired_ || handle_ != nullptr || !interfacePath_.empty(); }, limit);
}

bool CWduDevice::WaitForHandle(std::chrono::milliseconds limit) {
  return WaitFor([this] { return retired_ || handle_ != nullptr; }, limit);
}

bool CWduDevice::Retire() {
  {
    std::lock_guard guard(lock_);
    if (retired_) return false;
    retired_ = true;
  }
  Changed();
  return true;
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
      std::lock_guard guard(lock_);
      if (ready()) return true;
    }
    std::unique_lock wait(changeMutex_);
    if (!changed_.wait_until(wait, deadline, [&] { return generation_ != seen; })) {
      wait.unlock();
      std::lock_guard guard(lock_);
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

cZELProtocol* CWduDevice::EnsureProtocol(iCOMDriver* owner) { return protocol_.Ensure(owner, settings_.netAddress); }

cZELProtocol* CWduDevice::Protocol() { return protocol_.Get(); }

// ---------------------------------------------------------------- pipe for the transfer rules

class cZELWDUDriver::Pipe : public UsbPipe {
 public:
  explicit Pipe(cZELWDUDriver& driver) : driver_(driver) {}

  // Read without the lock: a reset in progress makes it false, so transfers end at once.
  bool IsOpen() override { return driver_.device_.IsAttached(); }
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
  int32_t OutPacketSize() override { return static_cast<int32_t>(driver_.device_.OutPacketSize()); }
  int32_t ReadTimeoutResult(int32_t) override { return -1; }
  const char* LogTag() override { return "Kusb"; }
  uint32_t VendorId() override { return driver_.device_.VendorId(); }
  uint32_t ProductId() override { return driver_.device_.ProductId(); }

 private:
  cZELWDUDriver& driver_;
};

// ---------------------------------------------------------------- driver

cZELWDUDriver::cZELWDUDriver(UsbDriverSettings settings) : settings_(std::move(settings)), api_(WduCurrentApi()) {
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
    Open(settings_.serialPort().c_str(), settings_.baudRate());
  }
  if (!initialized) LogMessage("Kernel mode init failed %d", static_cast<int>(status));
  return initialized;
}

bool cZELWDUDriver::IsInitialized() { return initialized; }

bool cZELWDUDriver::IsDeviceOpen() { return device_.IsAttached(); }

bool cZELWDUDriver::Open(const char* portName, uint32_t baudRate) {
  std::lock_guard guard(driverLock_);
  try {
    if (!initialized) return false;
    cZELProtocol* const link = device_.EnsureProtocol(this);
    if (link == nullptr) return false;  // disposed of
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
  // Before any lock: a reset under way holds the driver lock while it waits for the
  // device, and ends at this.
  if (!device_.Retire()) return;
  try {
    // Wakes a waiting request.
    device_.Clear(true);
  } catch (...) {
  }
  // Outside the locks: its receive thread reads through this driver and takes the record lock.
  if (cZELProtocol* link = device_.RetireProtocol()) link->Retire();
  std::lock_guard guard(driverLock_);
  try {
    initialized = false;
    if (WDU_DRIVER_HANDLE handle = wduHandle_.exchange(nullptr)) {
      api_.Uninit(handle);
      platform::DebugOutput("Kusb device dispose Ok");
    }
  } catch (...) {
  }
}

int32_t cZELWDUDriver::Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
  Pipe pipe(*this);
  return UsbTransferRules::Write(pipe, data, length, timeoutMs, lastWriteResult_);
}

int32_t cZELWDUDriver::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) {
  Pipe pipe(*this);
  return UsbTransferRules::Read(pipe, buffer, length, timeoutMs, lastReadResult_);
}

void cZELWDUDriver::ClearHalt() {
  try {
    device_.ResetPipes();
  } catch (...) {
  }
}

int32_t cZELWDUDriver::LastWriteError() { return lastWriteResult_; }

int32_t cZELWDUDriver::LastReadError() { return lastReadResult_; }

cZELProtocol* cZELWDUDriver::GetProtocol() { return device_.Protocol(); }

bool cZELWDUDriver::ResetDevice(bool full) {
  // Disposed of: nothing is reset or opened again.
  if (device_.Retired()) return false;
  try {
    return UsbTransferRules::Reset(driverLock_, GetProtocol(), usbEnabled,
                                   [this, full] { return UsbRecovery(full); });
  } catch (...) {
    return false;
  }
}

bool cZELWDUDriver::UsbRecovery(bool full) {
  if (!full) device_.WaitForDevice(kDeviceWait);
  if (device_.Retired() || device_.Handle() == nullptr) return false;
  device_.ResetPipes();
  if (device_.Handle() == nullptr) return false;

  const bool reset = device_.HardReset(full);
  const uint32_t vendorId = device_.VendorId();
  const uint32_t productId = device_.ProductId();
  if (reset) {
    if (!full)
      LogMessage("Kusb Device Reset %04X : %04X", vendorId, productId);
    else
      LogMessage("Kusb Full Device Reset %04X : %04X  %s", vendorId, productId, "successful");
  } else {
    if (full) {
      // Rebuild the layer; the record's handle would not survive it.
      std::lock_guard guard(driverLock_);
      // Looked at under the lock that Dispose takes once the record is retired: no
      // layer comes back behind a disposal.
      if (!device_.Retired()) {
        initialized = false;
        if (WDU_DRIVER_HANDLE handle = wduHandle_.exchange(nullptr)) {
          device_.Clear(true);
          api_.Uninit(handle);
        }
        if (InitLayer() == WDU_STATUS_SUCCESS) initialized = true;
      }
    }
    LogMessage("Kusb Full Device Reset %04X : %04X  %s", vendorId, productId, "failed");
  }

  if (wduHandle_.load() != nullptr)
    device_.WaitForHandle(kReattachWait);
  if (device_.Handle() == nullptr) return false;
  Sleep(kSettleAfterReset);
  return true;
}

// ---------------------------------------------------------------- layer reports

bool cZELWDUDriver::KusbOnAttach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info,
                                 void* userData) {
  auto* record = static_cast<CWduDevice*>(userData);
  if (record == nullptr || !UsbOwnerAllows(record->Settings().usbOwner, DRIVER_WDU)) return false;
  return record->Attach(device, info);
}

void cZELWDUDriver::KusbOnDetach(WDU_DEVICE_HANDLE device, void* userData) {
  auto* record = static_cast<CWduDevice*>(userData);
  if (record == nullptr) return;
  try {
    record->Detach(device);
  } catch (...) {
  }
}

bool cZELWDUDriver::KusbOnPowerChange(WDU_DEVICE_HANDLE, uint32_t, void*) { return true; }
