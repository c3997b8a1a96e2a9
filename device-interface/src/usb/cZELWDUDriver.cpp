/*
 * Runs the layer's side of the USB driver: it starts the layer with match and event tables, takes
 * or refuses the devices it reports, moves bulk data and recovers a stuck device. A reported
 * device goes through KusbOnAttach to the record, which picks an interface, claims USB and only
 * then counts as opened. Write and Read build a Pipe for the call and leave the transfer rules to
 * UsbTransferRules. Recovery works on the same record: HardReset may drop the handle, and
 * RecoverUsb then waits for the layer's next report to bring one back.
 */
#include "cZELWDUDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Log.h"
#include "protocol/TransportSwitches.h"
#include "usb/UsbEndpointRule.h"
#include "usb/UsbTransferRules.h"
#include "platform/DebugOutput.h"

namespace {

constexpr std::chrono::milliseconds kDeviceWait{3500};
constexpr std::chrono::milliseconds kReattachWait{6000};
constexpr std::chrono::milliseconds kResetPause{100};
constexpr std::chrono::milliseconds kSettleAfterReset{200};
constexpr int kResetAttempts = 3;
// The longest path fits: 17 fixed characters, two ids of up to 8 hex digits and the terminating
// zero make 34. Ids of 16 bits need 26.
constexpr size_t kInterfacePathBuffer = 36;

void Sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

// Ids are padded to four upper-case hex digits, so 0xABC and 0x12 end in vid_0ABC&pid_0012. The
// path names the model and not a port, so two devices with the same ids get the same one.
std::string WduInterfacePath(uint32_t vendorId, uint32_t productId) {
  char path[kInterfacePathBuffer];
  std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04X&pid_%04X", vendorId, productId);
  return path;
}

}  // namespace

// ---------------------------------------------------------------- device record

CWduDevice::CWduDevice(const WduApi& layer, const UsbDriverSettings& given)
    : UsbDeviceRecord(DRIVER_WDU, given), api(layer) {}

// The handle is stored before an interface is chosen, so a null device, missing info, no usable
// interface and an exception all leave through the same cleanup at the end, which takes handle and
// path back. The lock is held from start to end, so a detach or a reset sees either the finished
// attach or none.
bool CWduDevice::Attach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info) {
  std::lock_guard guard(lock);
  if (handle != nullptr) return true;
  // A driver being disposed of takes no device: the next driver may want it.
  if (retired) return false;
  try {
    handle = device;
    Changed();
    if (device != nullptr && info != nullptr && SelectInterface(device, *info)) return true;
  } catch (...) {
    LogMessage("Kusb device open exception ...");
  }
  // Nothing was opened that a request could be waiting on, so the protocol
  // (and a serial link it may carry) is left alone.
  opened = false;
  handle = nullptr;
  interfacePath.clear();
  Changed();
  LogMessage("Kusb attach device failed");
  return false;
}

// Fills the record's fields as it goes and undoes nothing on failure; Attach does that. Only the
// first configuration is looked at.
bool CWduDevice::SelectInterface(WDU_DEVICE_HANDLE device, const WDU_DEVICE& info) {
  if (info.Configurations.empty()) return false;
  vendorId = info.Descriptor.idVendor;
  productId = info.Descriptor.idProduct;
  // The setting each interface runs now; the first that carries frames and can be
  // selected is taken.
  std::vector<UsbInterfaceLayout> interfaces;
  for (const WDU_INTERFACE& iface : info.Configurations.front().Interfaces) {
    UsbInterfaceLayout& layout = interfaces.emplace_back();
    // A negative active setting becomes the index one past the last, which matches no entry: with
    // two settings the valid indexes are 0 and 1, and the value is 2.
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
  // The fields are written before each try, so a refused candidate's values are simply overwritten
  // by the next one's.
  for (const UsbBulkChoice& choice : ChooseBulkEndpoints(interfaces).candidates) {
    outPacketSize = choice.outPacketSize;
    interfacePath = WduInterfacePath(vendorId, productId);
    interfaceNumber = choice.interfaceNumber;
    alternateSetting = static_cast<uint32_t>(choice.alternateSetting);
    Changed();
    uint32_t address = 0;
    // The address itself is not used; the call only has to succeed, as a second condition for
    // taking this candidate.
    if (api.SetInterface(device, static_cast<uint32_t>(interfaceNumber), alternateSetting) != WDU_STATUS_SUCCESS ||
        api.GetDeviceAddr(device, &address) != WDU_STATUS_SUCCESS)
      continue;
    // One compare-and-set: the other driver may have taken USB meanwhile.
    if (!ClaimUsbOwner()) return false;
    LogMessage("Kusb attach device %04X : %04X on iface %d", vendorId, productId, static_cast<int>(interfaceNumber));
    // Set last, after the selection and the claim, because the pipe's IsOpen goes by it.
    opened = true;
    Changed();
    return true;
  }
  return false;
}

void CWduDevice::Detach(WDU_DEVICE_HANDLE device) {
  std::lock_guard guard(lock);
  // Another device taken but not used, or one a port cycle already let go.
  if (handle == nullptr || handle != device) return;
  LogMessage("Kusb detach device %04X : %04X", vendorId, productId);
  Close(false);
}

// Returns an empty function, as there is no closing work to hand back; forgetting the handle is
// all that is done.
std::function<void()> CWduDevice::DropHandle() {
  handle = nullptr;
  return nullptr;
}

void CWduDevice::ClearHalts() {
  // HardReset calls this with the lock already held, so the lock has to be one that the same
  // thread can take again.
  std::lock_guard guard(lock);
  if (handle == nullptr) return;
  api.ResetPipe(handle, cZELWDUDriver::kPipeOut);
  api.ResetPipe(handle, cZELWDUDriver::kPipeIn);
}

// Tries up to three hard resets, then up to three port cycles. If all six fail, the pauses alone
// hold the lock for 600 ms. After a port cycle the record has no handle, so the caller must wait
// for a new attach; after a hard reset without full the old handle stays in use.
bool CWduDevice::HardReset(bool full) {
  std::lock_guard guard(lock);
  const WDU_DEVICE_HANDLE held = handle;
  if (held == nullptr) return false;
  // Counts as not opened meanwhile, so that writes and reads return at once.
  opened = false;
  try {
    ClearHalts();
    bool hard = false;
    for (int i = 0; i < kResetAttempts && !hard; ++i) {
      if (api.ResetDevice(held, WDU_RESET_HARD) == WDU_STATUS_SUCCESS) {
        // A USB reset puts interfaces back to their default setting, so the one chosen at attach
        // is selected again before transfers resume.
        api.SetInterface(held, static_cast<uint32_t>(interfaceNumber), alternateSetting);
        hard = true;
      } else {
        Sleep(kResetPause);
      }
    }
    if (hard && !full) {
      opened = true;
      return true;
    }
    for (int i = 0; i < kResetAttempts; ++i) {
      if (api.ResetDevice(held, WDU_RESET_PORT_CYCLE) == WDU_STATUS_SUCCESS) {
        // The layer reports the device gone and back; no request is woken for it.
        Close(true);
        Sleep(kResetPause);
        return true;
      }
      Sleep(kResetPause);
    }
  } catch (...) {
  }
  // Reached when nothing worked or a call threw. A handle still held counts as opened again, so
  // that transfers may go on with it.
  opened = handle != nullptr;
  return false;
}

// ---------------------------------------------------------------- pipe for the transfer rules

class cZELWDUDriver::Pipe : public UsbPipe {
 public:
  explicit Pipe(cZELWDUDriver& owner) : driver(owner) {}

  // Read without the lock: a reset in progress makes it false, so transfers end at once.
  bool IsOpen() override { return driver.device.IsOpened(); }
  const void* TakeHandle() override { return driver.device.GetHandle(); }
  Outcome Transfer(const void* handle, bool out, uint8_t* data, int32_t length, int32_t timeoutMs,
                   int32_t& moved, int32_t& code) override {
    uint32_t count = 0;
    const uint32_t status = driver.api.Transfer(
        const_cast<void*>(handle), out ? kPipeOut : kPipeIn, out ? 0 : 1, WDU_TRANSFER_SHORT_OK,
        data, static_cast<uint32_t>(std::max(length, 0)), &count, nullptr,
        static_cast<uint32_t>(std::max(timeoutMs, 0)));
    // Set before the status is looked at, so a timed-out or failed transfer still reports the
    // bytes it moved. A count above the request is cut: 70 reported for a length of 64 gives 64.
    moved = static_cast<int32_t>(std::min<uint32_t>(count, static_cast<uint32_t>(length)));
    code = static_cast<int32_t>(status);
    if (status == WDU_STATUS_SUCCESS) return Outcome::Done;
    if (status == WDU_STATUS_TIME_OUT) return Outcome::TimedOut;
    return Outcome::Failed;
  }
  void ClearHalt(const void* handle, bool out) override {
    driver.api.ResetPipe(const_cast<void*>(handle), out ? kPipeOut : kPipeIn);
  }
  int32_t OutPacketSize() override { return static_cast<int32_t>(driver.device.OutPacketSize()); }
  int32_t ReadTimeoutResult(int32_t) override { return -1; }
  const char* LogTag() override { return driver.LogTag(); }
  uint32_t VendorId() override { return driver.device.VendorId(); }
  uint32_t ProductId() override { return driver.device.ProductId(); }

 private:
  cZELWDUDriver& driver;
};

// ---------------------------------------------------------------- driver

cZELWDUDriver::cZELWDUDriver(UsbDriverSettings given) : UsbDriver(std::move(given)), api(WduCurrentApi()) {
  for (size_t i = 0; i < kFiscalProductIds.size(); ++i) {
    matchTables[i] = WDU_MATCH_TABLE{};
    matchTables[i].wVendorId = kFiscalVendorId;
    matchTables[i].wProductId = kFiscalProductIds[i];
  }
  // Both tables must be complete before Initialize, since the layer may report a device as soon as
  // it has them. The record is passed as CWduDevice, the type the report functions cast back to.
  eventTable.pfDeviceAttach = &KusbOnAttach;
  eventTable.pfDeviceDetach = &KusbOnDetach;
  eventTable.pfPowerChange = &KusbOnPowerChange;
  eventTable.pUserData = &device;
  // The Open made here starts the protocol without serial port and TCP;
  // zel_init sets both again from the settings once the drivers exist.
  g_serialEnabled = false;
  g_netEnabled = false;
  Initialize();
}

// Dispose has to run here, while the record and this class's overrides still exist; from the
// base's destructor a virtual call would no longer reach EndUsbStack.
cZELWDUDriver::~cZELWDUDriver() { Dispose(); }

// Leaves wduHandle set only on success. A handle that came with an error is given back at once,
// and a success without a handle is turned into an error.
uint32_t cZELWDUDriver::InitLayer() {
  WDU_DRIVER_HANDLE handle = nullptr;
  uint32_t status =
      api.Init(&handle, matchTables, static_cast<uint32_t>(std::size(matchTables)), &eventTable, WDU_INIT_DEFAULT);
  if (status != WDU_STATUS_SUCCESS) {
    if (handle != nullptr) api.Uninit(handle);
    handle = nullptr;
  } else if (handle == nullptr) {
    status = WDU_STATUS_NO_HANDLE;
  }
  wduHandle = handle;
  return status;
}

void cZELWDUDriver::EndUsbStack() {
  // The exchange hands the handle to one caller only, so a repeated call finds null and the layer
  // is not ended twice.
  if (WDU_DRIVER_HANDLE handle = wduHandle.exchange(nullptr)) {
    api.Uninit(handle);
    platform::DebugOutput("Kusb device dispose Ok");
  }
}

bool cZELWDUDriver::Initialize() {
  uint32_t status = 0xFFFFFFFFu;
  {
    std::lock_guard guard(driverLock);
    if (!initialized) {
      if (WDU_DRIVER_HANDLE old = wduHandle.exchange(nullptr)) api.Uninit(old);
      if (api.DriverName(kKernelDriverName) == nullptr) {
        status = WDU_STATUS_DRIVER_NAME;
      } else if ((status = InitLayer()) == WDU_STATUS_SUCCESS) {
        initialized = true;
        platform::DebugOutput("Kusb device manager is null !");
      }
    }
    // Runs under the driver lock and also when the layer did not start; the return value tells
    // only about the layer.
    Open(settings.serialPort().c_str(), settings.baudRate());
  }
  if (!initialized) LogMessage("Kernel mode init failed %d", static_cast<int>(status));
  return initialized;
}

int32_t cZELWDUDriver::Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
  Pipe pipe(*this);
  return UsbTransferRules::Write(pipe, data, length, timeoutMs, lastWriteResult);
}

int32_t cZELWDUDriver::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) {
  Pipe pipe(*this);
  return UsbTransferRules::Read(pipe, buffer, length, timeoutMs, lastReadResult);
}

// A plain recovery first gives the device up to 3.5 s to appear, while a full one starts at once.
// The result depends on whether a handle is held at the end, so a failed reset followed by a
// successful rebuild and attach still returns true.
bool cZELWDUDriver::RecoverUsb(bool full) {
  if (!full) device.WaitForDevice(kDeviceWait);
  if (device.Retired() || device.GetHandle() == nullptr) return false;
  device.ClearHalts();
  // Asked again because each call takes the record's lock separately, and a detach may have come
  // in between.
  if (device.GetHandle() == nullptr) return false;

  const bool reset = device.HardReset(full);
  const uint32_t vendorId = device.VendorId();
  const uint32_t productId = device.ProductId();
  if (reset) {
    if (!full)
      LogMessage("Kusb Device Reset %04X : %04X", vendorId, productId);
    else
      LogMessage("Kusb Full Device Reset %04X : %04X  %s", vendorId, productId, "successful");
  } else {
    if (full) {
      // Rebuild the layer; the record's handle would not survive it.
      std::lock_guard guard(driverLock);
      // Looked at under the lock that Dispose takes once the record is retired: no
      // layer comes back behind a disposal.
      if (!device.Retired()) {
        initialized = false;
        if (WDU_DRIVER_HANDLE handle = wduHandle.exchange(nullptr)) {
          device.Close(false);
          api.Uninit(handle);
        }
        if (InitLayer() == WDU_STATUS_SUCCESS) initialized = true;
      }
    }
    LogMessage("Kusb Full Device Reset %04X : %04X  %s", vendorId, productId, "failed");
  }

  // After a port cycle or a rebuild the handle comes back only through Attach, on the layer's
  // report. Without a layer no report can come, so the wait of up to 6 s is skipped.
  if (wduHandle.load() != nullptr) device.WaitForHandle(kReattachWait);
  if (device.GetHandle() == nullptr) return false;
  Sleep(kSettleAfterReset);
  return true;
}

// ---------------------------------------------------------------- layer reports

bool cZELWDUDriver::KusbOnAttach(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info, void* userData) {
  auto* record = static_cast<CWduDevice*>(userData);
  // An early check only; the claim in SelectInterface decides, as the owner may change between the
  // two.
  if (record == nullptr || !record->UsbOwnerAllows()) return false;
  return record->Attach(device, info);
}

void cZELWDUDriver::KusbOnDetach(WDU_DEVICE_HANDLE device, void* userData) {
  auto* record = static_cast<CWduDevice*>(userData);
  if (record == nullptr) return;
  // Exceptions end here, so that none runs into the layer's code that made the report.
  try {
    record->Detach(device);
  } catch (...) {
  }
}

bool cZELWDUDriver::KusbOnPowerChange(WDU_DEVICE_HANDLE, uint32_t, void*) { return true; }
