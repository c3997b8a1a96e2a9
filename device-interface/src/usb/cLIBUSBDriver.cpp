/*
 * Drives a USB device through libusb: an arrival report, or the search made at Open, leads to a
 * claimed bulk interface, and Write and Read move bytes through it by way of a pipe lent to the
 * shared transfer rules. The device record keeps handle, endpoints, ids and a count of users under
 * its own lock; transfers run outside that lock, and a handle taken out of the record is closed
 * after its users have gone. Opening, closing and resetting are serialised by the attach lock.
 * Where locks nest, the order is driver, read, write, attach, record. A busy interface is retried
 * from a separate thread, which must end before the record goes.
 */
#include "cLIBUSBDriver.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/CGuard.h"
#include "serial/CRSComSupp.h"
#include "usb/DevNotificationManager.h"
#include "support/Log.h"
#include "usb/UsbDeviceInfo.h"
#include "usb/UsbEndpointRule.h"
#include "usb/UsbTransferRules.h"
#include "protocol/cZELProtocol.h"
#include "platform/ThreadName.h"

namespace {

using std::chrono::milliseconds;

// With a pause after each failed try, an arrival goes on for at least 9 × 200 ms = 1.8 s before it
// gives up.
constexpr int kAttachTries = 9;
constexpr int kAttachPauseMs = 200;
constexpr int kOpenTries = 3;
constexpr int kOpenPauseMs = 100;
constexpr int kResetTries = 3;
constexpr int kResetPauseMs = 100;
constexpr milliseconds kDeviceWait{3500};
constexpr milliseconds kReopenWait{6000};
// A write under way may hold its lock for longer than this; the reset then returns false instead
// of waiting for it.
constexpr uint32_t kReadWriteLockMs = 100;
// The braced class id that ends every interface name.
constexpr size_t kClassIdLength = 38;
// A prefix of no length would equal any stored path, so a name needs at least 38 + 8 = 46
// characters to be compared.
constexpr size_t kMinPathPrefix = 8;
// The longest device name or interface path kept.
constexpr size_t kNameLimit = 127;

void SleepMs(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// Null gives an empty string. The length search stops at 127, so longer text is cut there and
// nothing behind it is read.
std::string BoundedText(const char* text) {
  return text == nullptr ? std::string() : std::string(text, strnlen(text, kNameLimit));
}

// Configuration 0 as the endpoint rule reads it: every alternate setting in turn.
std::vector<UsbInterfaceLayout> DescribeInterfaces(const libusb_config_descriptor& config) {
  // activeSetting keeps its -1, which is what makes ChooseBulkEndpoints look through the settings
  // instead of at one.
  std::vector<UsbInterfaceLayout> interfaces(config.bNumInterfaces);
  for (int k = 0; k < config.bNumInterfaces; ++k) {
    const libusb_interface& itf = config.interface[k];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = itf.altsetting[a];
      UsbInterfaceSetting& setting = interfaces[static_cast<size_t>(k)].settings.emplace_back();
      setting.interfaceNumber = alt.bInterfaceNumber;
      setting.alternateSetting = alt.bAlternateSetting;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        setting.endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
      }
    }
  }
  return interfaces;
}

}  // namespace

// ---------------------------------------------------------------- device record

void CLibusbDevice::SetIdentity(const char* path, const char* object) {
  // Path and object name change in one hold of the lock, so a reader under the lock sees both from
  // the same device.
  std::lock_guard guard(lock);
  interfacePath = BoundedText(path);
  objectName = BoundedText(object);
  Changed();
}

void CLibusbDevice::SetIds(uint32_t vendor, uint32_t product) {
  std::lock_guard guard(lock);
  vendorId = vendor;
  productId = product;
}

// The callback runs under the record lock, so nobody picks up the context between its end and its
// replacement. A transfer goes on using its copy after letting go of the lock, so the device has
// to be closed before this is called.
void CLibusbDevice::ReplaceContext(const std::function<libusb_context*()>& replace) {
  std::lock_guard guard(lock);
  context = replace();
}

// Pins the handle for a call made outside the lock: the close waits until the count is back at
// zero. A true result needs exactly one EndUse, or that close would wait for ever; false means the
// handle was closed or replaced and must not be used.
bool CLibusbDevice::BeginUse(libusb_device_handle* expected) {
  std::lock_guard guard(lock);
  if (handle == nullptr || handle != expected) return false;
  ++users;
  return true;
}

void CLibusbDevice::EndUse() {
  std::lock_guard guard(lock);
  --users;
  Changed();
}

// A second call returns false and does nothing. The caller must not hold the attach lock:
// StopAwaiting joins a thread that may itself be waiting for it.
bool CLibusbDevice::Retire() {
  if (!UsbDeviceRecord::Retire()) return false;
  StopAwaiting();
  return true;
}

// Cancelling is just a request. The transfer still completes in the thread that waits for it, and
// that thread then gives back the read lock.
void CLibusbDevice::CancelRead() {
  std::lock_guard guard(lock);
  if (readTransfer != nullptr) libusb_cancel_transfer(readTransfer);
}

bool CLibusbDevice::HoldsDevice(int32_t bus, int32_t address) {
  std::lock_guard guard(lock);
  return handle != nullptr && busNumber == bus && deviceAddress == address;
}

bool CLibusbDevice::IsDeparted(const char* name, const UsbDeviceInfo& departed) {
  if (!MatchesPath(name)) return false;
  // An event that does not tell which device left is taken at its path.
  if (departed.hubNumber < 0 || departed.usbAddress < 0 || GetHandle() == nullptr) return true;
  return HoldsDevice(departed.hubNumber, departed.usbAddress);
}

// Compares without regard to case and leaves out the last 38 characters: for a name of 60
// characters, the first 22. A stored path shorter than that stretch differs at its terminator and
// does not match.
bool CLibusbDevice::MatchesPath(const char* name) {
  if (name == nullptr) return false;
  std::lock_guard guard(lock);
  if (interfacePath.empty()) return false;
  const size_t length = strnlen(name, kNameLimit + 1);
  if (length < kClassIdLength + kMinPathPrefix) return false;
  return strncasecmp(interfacePath.c_str(), name, length - kClassIdLength) == 0;
}

// One handle serves both calls. If the device is closed or attached anew between them, the second
// finds another handle in the record and does nothing.
void CLibusbDevice::ClearHalts() {
  libusb_device_handle* const current = GetHandle();
  ClearHalt(current, false);
  ClearHalt(current, true);
}

// Endpoint and user count are taken in the same hold of the lock, so the endpoint belongs to the
// expected handle. The control request itself runs unlocked, and the count keeps the handle from
// being closed meanwhile.
void CLibusbDevice::ClearHalt(libusb_device_handle* expected, bool out) {
  uint8_t endpoint = 0;
  {
    std::lock_guard guard(lock);
    if (handle == nullptr || handle != expected) return;
    endpoint = out ? outEndpoint : inEndpoint;
    ++users;
  }
  // Endpoint 0 means that none was chosen; the use is still given back below.
  if (endpoint != 0) libusb_clear_halt(expected, endpoint);
  EndUse();
}

// Moves up to length bytes on the endpoint of the given direction. A handle that is no longer the
// record's gives LIBUSB_ERROR_NO_DEVICE with nothing transferred. The wait is spent outside the
// record lock, so a read that waits long does not hold up a write, a cancel or a close.
int CLibusbDevice::BulkTransfer(libusb_device_handle* expected, bool out, uint8_t* data, int32_t length,
                                int* transferred, unsigned int timeoutMs, const std::atomic<bool>* refused) {
  *transferred = 0;
  uint8_t endpoint = 0;
  libusb_context* usbContext = nullptr;
  {
    std::lock_guard guard(lock);
    if (handle == nullptr || handle != expected) return LIBUSB_ERROR_NO_DEVICE;
    endpoint = out ? outEndpoint : inEndpoint;
    usbContext = context;
    ++users;
  }
  // Names the record's field for the transfer of this direction, which CancelRead and DropHandle
  // use to reach a transfer under way.
  const TransferSlot slot{&lock, out ? &writeTransfer : &readTransfer, &handle, refused};
  const int code = SyncBulkTransfer(usbContext, expected, endpoint, data, length, transferred, timeoutMs, &slot);
  EndUse();
  return code;
}

// The attach lock comes before the record lock, so a close does not cut into an attach. It has to
// be re-entrant, as TryAwaited and RecoverUsb already hold it when they get here.
void CLibusbDevice::Close(bool quiet) {
  const auto attach = HoldAttach();
  UsbDeviceRecord::Close(quiet);
}

// Empties the record at once and leaves the slow part to the returned function. The caller holds
// the record lock here, but must have let go of it before running that function, which takes the
// lock and waits for users that need it to finish. With no handle open the result is empty.
std::function<void()> CLibusbDevice::DropHandle() {
  busNumber = 0;
  deviceAddress = 0;
  libusb_device_handle* const old = handle;
  const int32_t claimed = interfaceNumber;
  handle = nullptr;
  inEndpoint = 0;
  outEndpoint = 0;
  interfaceNumber = -1;
  // Whoever waits on these transfers gets them back at once.
  if (readTransfer != nullptr) libusb_cancel_transfer(readTransfer);
  if (writeTransfer != nullptr) libusb_cancel_transfer(writeTransfer);
  if (old == nullptr) return nullptr;
  return [this, old, claimed] {
    {
      // The handle goes only when no transfer or control call uses it any more.
      std::unique_lock guard(lock);
      // The record no longer holds the old handle, so BeginUse, ClearHalt and BulkTransfer refuse
      // it; while the attach lock keeps a new open out, the count can only fall.
      changed.wait(guard, [&] { return users == 0; });
    }
    // Releasing the interface lets the kernel's own driver attach again.
    if (claimed >= 0) libusb_release_interface(old, claimed);
    libusb_close(old);
  };
}

// Arms the retry for one device; a later call replaces the awaited one. The thread is started at
// the first need and then kept for later armings. After StopAwaiting this does nothing, so no
// thread starts once the record is retired.
void CLibusbDevice::AwaitFreeInterface(const UsbDeviceInfo& info) {
  std::lock_guard guard(awaitLock);
  if (awaitStopped) return;
  awaiting = true;
  ++armings;
  awaited = info;
  if (!awaitThread.joinable()) {
    try {
      awaitThread = std::thread(&CLibusbDevice::AwaitLoop, this);
      platform::NameThread(awaitThread, "ZEL usb await");
    } catch (const std::system_error&) {
      awaiting = false;  // the device then waits for its next arrival, as before
      return;
    }
  }
  awaitChanged.notify_all();
}

// The thread is moved out under the lock but joined outside it, because AwaitLoop needs awaitLock
// to see the stop flag and leave.
void CLibusbDevice::StopAwaiting() {
  std::thread ending;
  {
    std::lock_guard guard(awaitLock);
    awaitStopped = true;
    awaiting = false;
    ending.swap(awaitThread);
  }
  awaitChanged.notify_all();
  if (ending.joinable()) ending.join();
}

void CLibusbDevice::AwaitLoop() {
  std::unique_lock guard(awaitLock);
  for (;;) {
    awaitChanged.wait(guard, [this] { return awaitStopped || awaiting; });
    if (awaitStopped) return;
    // No event tells that another holder let go of the interface: look again in a while.
    const uint64_t arming = armings;
    // True means that the pause was cut short by a stop, a disarming or a new arming; the loop
    // then starts over, and a new arming gets its full pause. A try follows only when the pause
    // runs out undisturbed.
    if (awaitChanged.wait_for(guard, milliseconds(kBusyRetryMs),
                              [&] { return awaitStopped || !awaiting || armings != arming; }))
      continue;
    const UsbDeviceInfo info = awaited;
    // The try takes the attach lock, while an arrival calls AwaitFreeInterface with the attach
    // lock held and then takes awaitLock. Keeping awaitLock here would let the two threads block
    // each other.
    guard.unlock();
    const bool stillHeld = TryAwaited(info);
    guard.lock();
    // If armings went from 4 to 5 during the try, a newer request came in and stays armed although
    // this try is finished.
    if (!stillHeld && armings == arming) awaiting = false;
  }
}

// True asks for another try later and is given just for a busy interface. An open device, one
// owned by the other driver and a failure of another kind all give false and end the waiting.
bool CLibusbDevice::TryAwaited(const UsbDeviceInfo& info) {
  if (!UsbOwnerAllows()) return false;
  const auto attach = HoldAttach();
  if (GetHandle() != nullptr) return false;  // an arrival or a reset opened it meanwhile
  try {
    return TryTake(info, true) == Take::Busy;
  } catch (...) {
    // Read before the close, so the answer is the one this try left.
    const bool busy = ClaimWasBusy();
    Close(true);
    return busy;
  }
}

// The callers hold the attach lock, so identity, handle and ownership change without another
// attach or a close coming between them.
CLibusbDevice::Take CLibusbDevice::TryTake(const UsbDeviceInfo& info, bool quiet, std::string_view step) {
  // A failed try's close forgets the identity; the removal needs it to find the device.
  SetIdentity(info.interfacePath, info.objectName);
  if (!step.empty()) Step(step);
  if (!Open(info.vendorId, info.productId, info.hubNumber, info.usbAddress, quiet)) {
    const bool busy = ClaimWasBusy();
    Close(true);
    return busy ? Take::Busy : Take::Failed;
  }
  // The claim is not given back later, so it comes after the open: a failed open leaves the device
  // free for the other driver.
  if (ClaimUsbOwner()) return Take::Taken;
  // The kernel-mode driver took the device meanwhile: it stays its.
  Close(true);
  return Take::OwnedElsewhere;
}

// A handle that is already open counts as success, whatever device was asked for. -1 as vendor or
// product keeps the stored id. In the log, matched separates a device that was found but would not
// open from one that was not there.
bool CLibusbDevice::Open(int32_t vendor, int32_t product, int32_t bus, int32_t address, bool quiet) {
  bool matched = false;
  bool fault = false;
  bool have = false;
  uint32_t vid = 0;
  uint32_t pid = 0;
  int inSize = 0;
  uint32_t outSize = 0;
  int busSeen = 0;
  int addressSeen = 0;
  {
    std::lock_guard guard(lock);
    if (handle != nullptr) return true;
    if (retired) return false;
    try {
      OpenLocked(vendor, product, bus, address, quiet, matched);
    } catch (...) {
      fault = true;
    }
    have = handle != nullptr;
    vid = vendorId;
    pid = productId;
    inSize = static_cast<int>(inPacketSize);
    outSize = outPacketSize;
    busSeen = busNumber;
    addressSeen = deviceAddress;
  }
  // The exception is only noted inside the locked block. Closing there would take the attach lock
  // after the record lock, against the usual order, and would wait for users who need the record
  // lock to finish.
  if (fault) {
    LogMessage("Device open exception ...");
    Close(true);
    have = false;
  }
  if (have) {
    opened = true;
    {
      // Taking the lock for the wake keeps a waiter from testing its condition just before the
      // change and then sleeping through it.
      std::lock_guard guard(lock);
      Changed();
    }
    LogMessage("Opened device %04X : %04X", vid, pid);
    LogMessage("in-packet size %d out-packet size %u", inSize, outSize);
  } else if (matched) {
    LogMessage("Null device %04X : %04X", vid, pid);
  } else {
    LogMessage("Cannot find device %04X : %04X (%d.%d)", vid, pid, busSeen, addressSeen);
  }
  return opened;
}

namespace {

// The steps of an open, each logging its own failure.

// The device list and its device references, released on every path.
class DeviceList {
 public:
  explicit DeviceList(libusb_context* context) : count_(libusb_get_device_list(context, &list_)) {
    if (count_ < 0) LogMessage("libusb_get_device_list failed: %s", libusb_error_name(static_cast<int>(count_)));
  }
  // An opened handle holds its own reference to its device, so it stays valid after the list is
  // freed.
  ~DeviceList() {
    if (count_ >= 0) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  bool Ok() const { return count_ >= 0; }
  ssize_t Count() const { return count_; }
  libusb_device* operator[](ssize_t i) const { return list_[i]; }

 private:
  // Must stay declared before count_: members are initialised in this order, and the initialiser
  // of count_ fills in list_. The other way round, nullptr would overwrite the pointer just
  // received.
  libusb_device** list_ = nullptr;
  ssize_t count_;
};

// Failed is kept apart from No because OpenLocked ends its search on the first and goes on to the
// next device on the second.
enum class Match { Yes, No, Failed };

Match HasIds(libusb_device* device, uint32_t vendor, uint32_t product) {
  libusb_device_descriptor descriptor{};
  const int r = libusb_get_device_descriptor(device, &descriptor);
  if (r < 0) {
    LogMessage("libusb_get_device_descriptor failed: %s", libusb_error_name(r));
    return Match::Failed;
  }
  return descriptor.idVendor == vendor && descriptor.idProduct == product ? Match::Yes : Match::No;
}

// The endpoint rule on configuration 0, read in up to three tries.
bool ChooseFromConfig(libusb_device* device, UsbBulkChoice& choice) {
  libusb_config_descriptor* config = nullptr;
  int r = 0;
  // The pause follows the last failure too, so giving up takes at least 3 × 100 ms, spent under
  // the record lock that Open holds.
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    r = libusb_get_config_descriptor(device, 0, &config);
    if (r == 0) break;
    SleepMs(kOpenPauseMs);
  }
  if (r != 0 || config == nullptr) {
    LogMessage("libusb_get_config_descriptor failed: %s", libusb_error_name(r));
    return false;
  }
  const UsbBulkChoices choices = ChooseBulkEndpoints(DescribeInterfaces(*config));
  // The choices hold copied values, so the descriptor can go before they are looked at.
  libusb_free_config_descriptor(config);
  if (choices.candidates.empty()) {
    LogMessage("libusb cannot get bulk end points: in_ep %u out_ep %u", choices.lastIn, choices.lastOut);
    return false;
  }
  // The first fitting interface is the one used; when claiming it fails, the later candidates are
  // not tried.
  choice = choices.candidates.front();
  return true;
}

// Up to three tries; null when none gave a handle.
libusb_device_handle* OpenHandle(libusb_device* device, uint32_t vendor, uint32_t product) {
  libusb_device_handle* opening = nullptr;
  int r = 0;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    r = libusb_open(device, &opening);
    if (r == 0) break;
    SleepMs(kOpenPauseMs);
  }
  if (r != 0) {
    LogMessage("libusb_open failed: %s", libusb_error_name(r));
    return nullptr;
  }
  if (opening == nullptr) LogMessage("Cannot open device %04X : %04X", vendor, product);
  return opening;
}

// Claims the chosen interface and selects its setting; on failure the handle is closed.
// Returns 0 or the libusb code of the failure.
int ClaimChosen(libusb_device_handle* opening, const UsbBulkChoice& choice, bool quiet) {
  const int chosen = choice.interfaceNumber;
  // The kernel's CDC-ACM driver holds the device: let libusb detach it on claim and
  // attach it again on release. Where that is not offered, detach it now.
  if (libusb_set_auto_detach_kernel_driver(opening, 1) == LIBUSB_ERROR_NOT_SUPPORTED) {
    // Only 1 says that a kernel driver is attached. On 0 or an error code nothing is detached, and
    // the claim below shows whether the interface can be had.
    if (libusb_kernel_driver_active(opening, chosen) == 1) libusb_detach_kernel_driver(opening, chosen);
  }
  int r = libusb_claim_interface(opening, chosen);
  if (r != 0) {
    libusb_close(opening);
    // The await thread tries again and again with quiet set; a busy interface is what it expects
    // and would fill the log.
    if (!quiet || r != LIBUSB_ERROR_BUSY) LogMessage("libusb_claim_interface failed: %s", libusb_error_name(r));
    return r;
  }
  // The endpoints exist only while their setting runs; a claimed interface runs its first.
  if (choice.alternateSetting != 0) {
    r = libusb_set_interface_alt_setting(opening, chosen, choice.alternateSetting);
    if (r != 0) {
      libusb_release_interface(opening, chosen);
      libusb_close(opening);
      LogMessage("libusb_set_interface_alt_setting failed: %s", libusb_error_name(r));
      return r;
    }
  }
  return 0;
}

}  // namespace

// Runs under the record lock. The fields are cleared first, so a failure does not leave endpoints
// or sizes of an earlier device behind.
bool CLibusbDevice::OpenLocked(int32_t vendor, int32_t product, int32_t bus, int32_t address, bool quiet,
                               bool& matched) {
  opened = false;
  claimBusy = false;
  if (vendor != -1) vendorId = static_cast<uint32_t>(vendor);
  if (product != -1) productId = static_cast<uint32_t>(product);
  interfaceNumber = -1;
  inEndpoint = outEndpoint = 0;
  inPacketSize = outPacketSize = 0;
  // Stays in place when no device matches, and the log then shows (255.255).
  busNumber = deviceAddress = 255;

  // With two devices of the kind, the one the arrival named: the identity stored with it
  // (the path its removal is matched by) must be that of the device opened.
  const bool named = bus >= 0 && address >= 0;
  const DeviceList list(context);
  if (!list.Ok()) return false;
  for (ssize_t i = 0; i < list.Count(); ++i) {
    libusb_device* device = list[i];
    const Match match = HasIds(device, vendorId, productId);
    if (match == Match::Failed) return false;
    if (match == Match::No) continue;
    // An arrival at 1.7 passes over a twin at 1.5. If bus or address is negative, the first device
    // with the ids is taken.
    if (named && (libusb_get_bus_number(device) != bus || libusb_get_device_address(device) != address)) continue;
    // The first device with the ids is the one: a failure on it ends the open.
    matched = true;
    busNumber = libusb_get_bus_number(device);
    deviceAddress = libusb_get_device_address(device);

    UsbBulkChoice choice;
    if (!ChooseFromConfig(device, choice)) return false;
    inEndpoint = choice.inEndpoint;
    outEndpoint = choice.outEndpoint;
    inPacketSize = choice.inPacketSize;
    outPacketSize = choice.outPacketSize;

    libusb_device_handle* const opening = OpenHandle(device, vendorId, productId);
    if (opening == nullptr) return false;
    interfaceNumber = choice.interfaceNumber;
    if (!quiet) LogMessage("Interface used %d", choice.interfaceNumber);
    const int claimed = ClaimChosen(opening, choice, quiet);
    if (claimed != 0) {
      // ClaimChosen has closed the handle already; -1 records that there is no claimed interface
      // to release.
      interfaceNumber = -1;
      claimBusy = claimed == LIBUSB_ERROR_BUSY;
      return false;
    }
    if (quiet) LogMessage("Interface used %d", choice.interfaceNumber);
    // Stored last, so a handle in the record means that its interface is claimed and its setting
    // selected.
    handle = opening;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- pipe for the transfer rules

class cLIBUSBDriver::Pipe : public UsbPipe {
 public:
  // Made afresh for each call of Read or Write. Only a reading pipe gives way to a reset: while
  // readerYield is set it reports itself closed and lends no handle, which ends the read rule's
  // loop without a second attempt.
  Pipe(cLIBUSBDriver& owner, bool reading) : driver(owner), device(owner.Device()), forRead(reading) {}

  bool IsOpen() override { return device.IsOpened() && !Yielding(); }
  const void* TakeHandle() override { return Yielding() ? nullptr : device.GetHandle(); }

  Outcome Transfer(const void* h, bool out, uint8_t* data, int32_t length, int32_t timeoutMs,
                   int32_t& moved, int32_t& code) override {
    auto* handle = static_cast<libusb_device_handle*>(const_cast<void*>(h));
    int transferred = 0;
    // A negative time-out is raised to 0, since the cast would turn -1 into about 49 days. Only
    // reads pass on the yield flag; a write is not refused because a reset is waiting.
    code = device.BulkTransfer(handle, out, data, length, &transferred, static_cast<unsigned int>(std::max(timeoutMs, 0)),
                               out ? nullptr : &driver.readerYield);
    moved = transferred;
    if (code == 0) return Outcome::Done;
    if (code == LIBUSB_ERROR_TIMEOUT) return Outcome::TimedOut;
    return Outcome::Failed;
  }

  void ClearHalt(const void* h, bool out) override {
    if (Yielding()) return;
    device.ClearHalt(static_cast<libusb_device_handle*>(const_cast<void*>(h)), out);
  }

  int32_t OutPacketSize() override {
    // Limited before the cast, so a size above the signed range cannot become negative.
    return static_cast<int32_t>(std::min<uint32_t>(device.OutPacketSize(), INT32_MAX));
  }
  int32_t ReadTimeoutResult(int32_t code) override { return code; }
  const char* LogTag() override { return driver.LogTag(); }
  uint32_t VendorId() override { return device.VendorId(); }
  uint32_t ProductId() override { return device.ProductId(); }

 private:
  // A reset that waits for the read lock makes the reader let go at once.
  bool Yielding() const { return forRead && driver.readerYield; }

  cLIBUSBDriver& driver;
  CLibusbDevice& device;
  const bool forRead;
};

// ---------------------------------------------------------------- driver

cLIBUSBDriver::cLIBUSBDriver(DevNotificationManager* deviceWatcher, UsbDriverSettings given)
    : UsbDriver(std::move(given)), watcher(deviceWatcher) {
  Initialize();
}

// Has to be called here and not in the base destructor: Dispose uses Device and EndUsbStack, whose
// overrides are gone by then.
cLIBUSBDriver::~cLIBUSBDriver() { Dispose(); }

// Also restarts: a running libusb is ended first, so the device must be closed before. It takes
// the driver lock that Initialize already holds, which therefore has to be re-entrant.
bool cLIBUSBDriver::InitLibusb() {
  std::lock_guard driverGuard(driverLock);
  device.ReplaceContext([this] {
    if (libusbStarted) {
      libusb_exit(context);
      context = nullptr;
      libusbStarted = false;
    }
    int r = libusb_init(&context);
    // When no context of its own can be made, libusb's default one is used, and a null context
    // stands for it. Null is therefore no sign of failure; libusbStarted tells whether there is
    // something to end.
    if (r < 0) {
      context = nullptr;
      r = libusb_init(nullptr);
    }
    if (r < 0) {
      LogMessage("libusb init failed %s", libusb_error_name(r));
    } else {
      libusbStarted = true;
    }
    return context;
  });
  return libusbStarted;
}

void cLIBUSBDriver::EndUsbStack() {
  // Dispose closes the device before it gets here, as libusb wants its handles closed before
  // libusb_exit.
  device.ReplaceContext([this]() -> libusb_context* {
    if (libusbStarted) libusb_exit(context);
    libusbStarted = false;
    context = nullptr;
    return nullptr;
  });
  LogMessage("Wusb device dispose Ok");
}

void cLIBUSBDriver::SubscribeToWatcher() {
  if (watcher == nullptr) {
    LogMessage("Wusb device manager is null !");
    return;
  }
  DevEventTable entry;
  entry.OnArrival = &cLIBUSBDriver::WusbOnArrival;
  entry.OnRemoval = &cLIBUSBDriver::WusbOnRemoval;
  entry.OnQuery = &cLIBUSBDriver::WusbOnQuery;
  // The static callbacks cast their record argument straight back from void*, so this has to be
  // the CLibusbDevice itself and not a pointer to its base.
  entry.user = &device;
  watcher->SetEventTable(0, entry);
}

// Calling it again is harmless once it has worked, and after a failure it tries anew. RecoverUsb
// clears initialized to force a restart through here.
bool cLIBUSBDriver::Initialize() {
  std::lock_guard guard(driverLock);
  if (initialized) return true;
  if (device.Retired()) return false;
  if (InitLibusb()) {
    initialized = true;
    SubscribeToWatcher();
  }
  return initialized;
}

void cLIBUSBDriver::InitialAttach() {
  UsbDeviceInfo info;
  for (const uint16_t product : kFiscalProductIds) {
    // The first product id found ends the search. When none is found, the arrival callback is
    // still called, and its own test for a fiscal device decides.
    if (FindUsbDevice(kUsbDeviceInterfaceClass, kFiscalVendorId, product, info) >= 0) {
      device.SetIds(kFiscalVendorId, product);
      break;
    }
  }
  // Without a watcher the driver has only this attach to find the device.
  bool (*arrival)(const UsbDeviceInfo&, void*) = &cLIBUSBDriver::WusbOnArrival;
  if (watcher != nullptr) arrival = watcher->GetEventTable(0).OnArrival;
  if (arrival == nullptr) {
    LogMessage("Wusb devices callback is null");
    return;
  }
  if (info.IsFiscalDevice(settings.serialIds())) LogMessage("Wusb initial attach");
  device.Step("initial attach");
  arrival(info, &device);
}

int32_t cLIBUSBDriver::Write(const uint8_t* data, int32_t length, int32_t timeoutMs) {
  // Keeps the packets of one write together. Reads have their own lock, so a waiting read does not
  // hold up a write.
  std::lock_guard guard(writeLock);
  Pipe pipe(*this, false);
  return UsbTransferRules::Write(pipe, data, length, timeoutMs, lastWriteResult);
}

int32_t cLIBUSBDriver::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs) {
  // Refused before queueing for the lock; otherwise the receive thread could take it again ahead
  // of the reset that is waiting for it.
  if (readerYield) {
    lastReadResult = -1;
    return 0;
  }
  std::lock_guard guard(readLock);
  Pipe pipe(*this, true);
  return UsbTransferRules::Read(pipe, buffer, length, timeoutMs, lastReadResult);
}

// Tries a plain reset first and rebuilds the whole stack when that fails or full is set. The
// driver lock is held by the caller, UsbTransferRules::Reset.
bool cLIBUSBDriver::RecoverUsb(bool full) {
  if (!full) device.WaitForDevice(kDeviceWait);
  device.Step("reset saw device");
  if (device.Retired()) return false;

  // The receive thread reads all the time; without giving way it would keep the lock.
  readerYield = true;
  // The flag is set before the cancel: the other way round, the reader could start a new transfer
  // between the two.
  device.CancelRead();
  CGuard readGuard(&readLock, kReadWriteLockMs);
  // Cleared whether or not the lock was had, or reads would be refused from then on.
  readerYield = false;
  if (!readGuard.locked) return false;
  // Both locks stay held until the return, so no transfer runs while the device is reset, reopened
  // and waited for.
  CGuard writeGuard(&writeLock, kReadWriteLockMs);
  if (!writeGuard.locked) return false;

  {
    // An arrival that is opening the device ends first: the choice below sees its handle.
    const auto attach = device.HoldAttach();
    device.Step("reset choosing");
    if (device.Retired()) return false;
    bool reset = false;
    if (device.GetHandle() != nullptr) {
      for (int attempt = 0; attempt < kResetTries && !reset && !device.Retired(); ++attempt) {
        libusb_device_handle* current = device.GetHandle();
        // Counting as a user keeps the handle from being closed during the reset call.
        if (current != nullptr && device.BeginUse(current)) {
          const int r = libusb_reset_device(current);
          device.EndUse();
          if (r == 0) {
            reset = true;
          } else {
            LogMessage("libusb_reset_device %s", libusb_error_name(r));
          }
        }
        // The pause follows a success as well, which gives the device 100 ms before it is used.
        SleepMs(kResetPauseMs);
      }
    }

    // Without an object name nothing is rebuilt, and the wait below decides the result. With one,
    // a successful reset keeps the open handle unless full is set; in the other cases libusb is
    // ended, started and opened again.
    if (device.ObjectName().empty()) {
      LogMessage("Wusb Cannot reset device without object");
    } else if (reset && !full) {
      LogMessage("Wusb Reset Device %04X : %04X", device.VendorId(), device.ProductId());
    } else {
      // The order matters: the handle must be closed before Initialize ends libusb, and Initialize
      // would return at once if initialized were still true.
      device.Close(true);
      initialized = false;
      Initialize();
      // The result is not used here; whether a handle appears in time decides below.
      Open(settings.serialPort().c_str(), settings.baudRate());
    }
  }

  // The attach lock was let go at the end of the block above, so an arrival on the watcher's side
  // can open the device during this wait.
  if (!device.WaitForHandle(kReopenWait) || device.GetHandle() == nullptr) return false;
  SleepMs(kResetPauseMs);
  return true;
}

// ---------------------------------------------------------------- watcher reports

bool cLIBUSBDriver::WusbOnArrival(const UsbDeviceInfo& info, void* record) {
  auto* device = static_cast<CLibusbDevice*>(record);
  if (device == nullptr) return false;
  // Checked before the attach lock, so a foreign device does not wait for an attach under way.
  // Ownership can change after this, which is why TryTake claims it again.
  if (!device->UsbOwnerAllows() || !info.IsFiscalDevice(device->Settings().serialIds())) return false;
  const auto attach = device->HoldAttach();
  // A driver being disposed of takes no device: the next driver may want it.
  if (device->Retired()) return false;
  // One device is held at a time: with 1.7 open, an arrival of 1.5 changes nothing and still gives
  // true.
  if (device->GetHandle() != nullptr) {
    // Opened by the other attach path (the watcher's, or the reset's own): its identity
    // is what lets the removal find it.
    if (!info.isComPort && device->HoldsDevice(info.hubNumber, info.usbAddress))
      device->SetIdentity(info.interfacePath, info.objectName);
    return true;
  }

  bool result = false;
  try {
    device->SetIds(static_cast<uint32_t>(info.vendorId), static_cast<uint32_t>(info.productId));
    if (info.isComPort) {
      LogMessage("Wusb attach device %04X : %04X (%s)", info.vendorId, info.productId, info.portName);
      device->SetIdentity(info.interfacePath, info.objectName);
      // A COM port is served by the protocol's serial line, so no libusb handle is opened. A
      // serial line that is already there is kept and not started again.
      if (cZELProtocol* protocol = device->Protocol()) {
        result = protocol->HasSerial() || protocol->StartReceiveThread(info.portName, device->Settings().baudRate());
      }
    } else {
      LogMessage("Wusb attach device %04X : %04X (%d.%d)", info.vendorId, info.productId, info.hubNumber,
                 info.usbAddress);
      using Take = CLibusbDevice::Take;
      const auto failed = [](Take take) { return take == Take::Failed || take == Take::Busy; };
      Take took = Take::Failed;
      // OwnedElsewhere does not count as failed and ends the loop at once. Retired is asked before
      // each try because Dispose, in its close, waits for the attach lock held here.
      for (int attempt = 0; attempt < kAttachTries && failed(took) && !device->Retired(); ++attempt) {
        took = device->TryTake(info, false, attempt == 0 ? "arrival identified" : "");
        if (failed(took)) SleepMs(kAttachPauseMs);
      }
      result = took == Take::Taken;
      // One the kernel-mode driver took meanwhile stays its; every try failing wakes a
      // waiting request.
      if (failed(took)) {
        device->Close(false);
        if (took == Take::Busy) {
          LogMessage("Wusb device %04X : %04X busy, attach when it is free", info.vendorId, info.productId);
          // The close has dropped the stored identity, but info is handed over whole, and TryTake
          // stores the identity again at the retry.
          device->AwaitFreeInterface(info);
        }
      }
    }
  } catch (...) {
    device->Close(false);
    LogMessage("Wusb device open exception ...");
    result = false;
  }
  if (!result || !device->IsOpened()) LogMessage("Wusb attach device failed");
  return result;
}

void cLIBUSBDriver::WusbOnRemoval(const char* interfaceName, const UsbDeviceInfo& departed, void* record) {
  auto* device = static_cast<CLibusbDevice*>(record);
  if (device == nullptr) return;
  {
    // Match and close share one hold of the attach lock; otherwise an arrival could open a new
    // device between them, and that one would be closed.
    const auto attach = device->HoldAttach();
    if (device->IsDeparted(interfaceName, departed)) device->Close(false);
  }
  LogMessage("Wusb detach device");
}

// Answers from the stored path, whether or not a handle is open, and does not take the attach
// lock, which an arrival may hold through all its tries.
bool cLIBUSBDriver::WusbOnQuery(const char* interfaceName, void* record) {
  auto* device = static_cast<CLibusbDevice*>(record);
  return device != nullptr && device->MatchesPath(interfaceName);
}
