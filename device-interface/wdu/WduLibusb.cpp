// The WinDriver-like layer on libusb. One thread per initialisation watches the
// device list, woken by libusb's hotplug reports, a stop or a port cycle, and
// looking again at least every poll interval; it makes the attach and detach
// reports. Handles are never-reused numbers looked up in a registry, so a handle
// kept after its device went is refused, never followed. A handle ends when it leaves
// the registry (detach, port cycle, uninit): the transfers under way on it are
// cancelled then, and any that comes later is refused, so none outlives it.
#include <libusb.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "usb/SyncBulkTransfer.h"
#include "WduApi.h"
#include "platform/CriticalSection.h"
#include "platform/DebugOutput.h"
#include "platform/NeverDestroyed.h"
#include "platform/ThreadName.h"

namespace {

// How often the device list is looked at when nothing wakes the watcher.
constexpr std::chrono::milliseconds kPollInterval{200};
// Upper bound on the first round of reports that WDU_Init waits for.
constexpr std::chrono::milliseconds kFirstScanWait{10000};

class Context {
 public:
  explicit Context(libusb_context* context) : ctx(context) {}
  ~Context() { libusb_exit(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  libusb_context* const ctx;
};

class Session;

// One taken device. Closed when the last user lets go, so that a transfer in
// flight on another thread never sees its handle closed under it.
class Device {
 public:
  Device(std::shared_ptr<Context> context, std::weak_ptr<Session> owner, libusb_device* device,
         libusb_device_handle* opened)
      : context_(std::move(context)), session(std::move(owner)), dev(device), handle(opened) {
    libusb_ref_device(dev);
  }
  ~Device() {
    if (claimed >= 0) libusb_release_interface(handle, claimed);
    libusb_close(handle);
    libusb_unref_device(dev);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  libusb_context* Ctx() const { return context_->ctx; }

 private:
  const std::shared_ptr<Context> context_;  // outlives the handle

 public:
  const std::weak_ptr<Session> session;
  libusb_device* const dev;
  libusb_device_handle* const handle;
  std::mutex lock;   // guards claimed and busy
  int claimed = -1;  // claimed interface, -1 none
  int busy = -1;     // interface whose last claim another holder refused, -1 none
};

using DeviceId = uintptr_t;

// The transfers under way on one handle. Each keeps its in-flight libusb transfer in a
// slot of its own, put there and submitted under lock_ only while the handle has not
// ended: an end that has cancelled what it found is never overtaken by a submission.
class HandleTransfers {
 public:
  // The slot of a transfer that is about to begin; Leave once it is over.
  TransferSlot Join(libusb_transfer** inFlight) {
    std::lock_guard guard(lock_);
    slots_.insert(inFlight);
    return TransferSlot{&lock_, inFlight, nullptr, &ended_};
  }
  void Leave(libusb_transfer** inFlight) {
    std::lock_guard guard(lock_);
    slots_.erase(inFlight);
  }
  // Cancels every transfer in flight on the handle and refuses every later one.
  void End() {
    std::lock_guard guard(lock_);
    ended_ = true;
    for (libusb_transfer** slot : slots_) {
      if (*slot != nullptr) libusb_cancel_transfer(*slot);
    }
  }
  bool Ended() const { return ended_; }

 private:
  platform::CriticalSection lock_;
  std::atomic<bool> ended_{false};      // set under lock_
  std::set<libusb_transfer**> slots_;  // guarded by lock_
};

class Registry {
 public:
  // Never destroyed: the library's unload hook ends the sessions (through the driver's
  // disposal) when the library's other objects may have gone already.
  static Registry& Get() {
    static platform::NeverDestroyed<Registry> registry;
    return registry.Get();
  }
  DeviceId Add(std::shared_ptr<Device> device) {
    std::lock_guard guard(mutex_);
    const DeviceId id = next_++;
    devices_.emplace(id, Handle{std::move(device), std::make_shared<HandleTransfers>()});
    return id;
  }
  // The device of a handle, and (when asked) the transfers under way on it.
  std::shared_ptr<Device> Find(WDU_DEVICE_HANDLE handle, std::shared_ptr<HandleTransfers>* transfers = nullptr) {
    std::lock_guard guard(mutex_);
    const auto it = devices_.find(reinterpret_cast<DeviceId>(handle));
    if (it == devices_.end()) return nullptr;
    if (transfers != nullptr) *transfers = it->second.transfers;
    return it->second.device;
  }
  // The handle ends: its transfers are cancelled and refused from now on.
  void Remove(DeviceId id) {
    Handle gone;
    {
      std::lock_guard guard(mutex_);
      const auto it = devices_.find(id);
      if (it == devices_.end()) return;
      gone = std::move(it->second);
      devices_.erase(it);
    }
    gone.transfers->End();
  }
  DeviceId AddSession(std::shared_ptr<Session> session) {
    std::lock_guard guard(mutex_);
    const DeviceId id = next_++;
    sessions_.emplace(id, std::move(session));
    return id;
  }
  std::shared_ptr<Session> TakeSession(WDU_DRIVER_HANDLE handle) {
    std::lock_guard guard(mutex_);
    const auto it = sessions_.find(reinterpret_cast<DeviceId>(handle));
    if (it == sessions_.end()) return nullptr;
    std::shared_ptr<Session> session = std::move(it->second);
    sessions_.erase(it);
    return session;
  }

 private:
  struct Handle {
    std::shared_ptr<Device> device;
    std::shared_ptr<HandleTransfers> transfers;
  };

  std::mutex mutex_;
  DeviceId next_ = 1;  // 0 is the null handle
  std::map<DeviceId, Handle> devices_;
  std::map<DeviceId, std::shared_ptr<Session>> sessions_;
};

WDU_DEVICE_HANDLE ToHandle(DeviceId id) { return reinterpret_cast<WDU_DEVICE_HANDLE>(id); }

uint32_t FromLibusb(int result) {
  switch (result) {
    case LIBUSB_SUCCESS:
      return WDU_STATUS_SUCCESS;
    case LIBUSB_ERROR_TIMEOUT:
      return WDU_STATUS_TIME_OUT;
    case LIBUSB_ERROR_NO_DEVICE:
      return WDU_STATUS_NO_DEVICE;
    case LIBUSB_ERROR_INVALID_PARAM:
      return WDU_STATUS_INVALID_PARAMETER;
    default:
      return WDU_STATUS_FAILED;
  }
}

WDU_DEVICE DescribeDevice(libusb_device* dev, const libusb_device_descriptor& descriptor) {
  WDU_DEVICE info;
  info.Descriptor.idVendor = descriptor.idVendor;
  info.Descriptor.idProduct = descriptor.idProduct;
  info.Descriptor.bDeviceClass = descriptor.bDeviceClass;
  info.Descriptor.bDeviceSubClass = descriptor.bDeviceSubClass;
  info.Descriptor.bNumConfigurations = descriptor.bNumConfigurations;
  for (uint8_t c = 0; c < descriptor.bNumConfigurations; ++c) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(dev, c, &config) != LIBUSB_SUCCESS || config == nullptr)
      break;
    WDU_CONFIGURATION& configuration = info.Configurations.emplace_back();
    configuration.bConfigurationValue = config->bConfigurationValue;
    for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& source = config->interface[i];
      WDU_INTERFACE& iface = configuration.Interfaces.emplace_back();
      for (int a = 0; a < source.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = source.altsetting[a];
        WDU_ALTERNATE_SETTING& setting = iface.AlternateSettings.emplace_back();
        setting.Descriptor.bInterfaceNumber = alt.bInterfaceNumber;
        setting.Descriptor.bAlternateSetting = alt.bAlternateSetting;
        setting.Descriptor.bNumEndpoints = alt.bNumEndpoints;
        setting.Descriptor.bInterfaceClass = alt.bInterfaceClass;
        setting.Descriptor.bInterfaceSubClass = alt.bInterfaceSubClass;
        setting.Descriptor.bInterfaceProtocol = alt.bInterfaceProtocol;
        for (uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          setting.Endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
        }
      }
      // A device freshly opened runs its first alternate setting.
      iface.ActiveAltSetting = 0;
    }
    libusb_free_config_descriptor(config);
  }
  return info;
}

bool Matches(const WDU_MATCH_TABLE& table, const WDU_DEVICE& info) {
  const WDU_DEVICE_DESCRIPTOR& d = info.Descriptor;
  if (table.wVendorId != 0 && table.wVendorId != d.idVendor) return false;
  if (table.wProductId != 0 && table.wProductId != d.idProduct) return false;
  if (table.bDeviceClass != 0 && table.bDeviceClass != d.bDeviceClass) return false;
  if (table.bDeviceSubClass != 0 && table.bDeviceSubClass != d.bDeviceSubClass) return false;
  if (table.bInterfaceClass == 0 && table.bInterfaceSubClass == 0 && table.bInterfaceProtocol == 0)
    return true;
  for (const WDU_CONFIGURATION& config : info.Configurations) {
    for (const WDU_INTERFACE& iface : config.Interfaces) {
      for (const WDU_ALTERNATE_SETTING& alt : iface.AlternateSettings) {
        const WDU_INTERFACE_DESCRIPTOR& i = alt.Descriptor;
        if ((table.bInterfaceClass == 0 || table.bInterfaceClass == i.bInterfaceClass) &&
            (table.bInterfaceSubClass == 0 || table.bInterfaceSubClass == i.bInterfaceSubClass) &&
            (table.bInterfaceProtocol == 0 || table.bInterfaceProtocol == i.bInterfaceProtocol))
          return true;
      }
    }
  }
  return false;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Context> context, const WDU_MATCH_TABLE* tables, uint32_t count,
          const WDU_EVENT_TABLE& events)
      : context_(std::move(context)), tables_(tables, tables + count), events_(events) {}
  ~Session() { Stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the watcher and waits for its first round of reports.
  bool Start() {
    // libusb's own hotplug reports wake the watcher at once; the polling stays as a floor.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
        libusb_hotplug_register_callback(context_->ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &Session::OnHotplug, this,
                                         &hotplug_) == LIBUSB_SUCCESS) {
      hotplugRegistered_ = true;
    }
    try {
      thread_ = std::thread(&Session::Run, this);
      platform::NameThread(thread_, "ZEL wdu");
    } catch (const std::system_error&) {
      return false;
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kFirstScanWait, [this] { return firstScanDone_; });
    return true;
  }

  void Stop() {
    {
      std::lock_guard guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (hotplugRegistered_) libusb_interrupt_event_handler(context_->ctx);
    if (thread_.joinable()) thread_.join();
    if (hotplugRegistered_) {
      libusb_hotplug_deregister_callback(context_->ctx, hotplug_);
      hotplugRegistered_ = false;
    }
  }

  // The device is to be reported gone and then arrived again.
  void RequestCycle(libusb_device* dev) {
    {
      std::lock_guard guard(mutex_);
      if (stop_) return;
      cycles_.insert(dev);
    }
    wake_.notify_all();
    if (hotplugRegistered_) libusb_interrupt_event_handler(context_->ctx);
  }

 private:
  struct Known {
    DeviceId id = 0;  // 0: seen but not taken
    // Refused because another holder had the interface it asked for: kept open, that
    // interface claimed again at every look, and offered again once that works.
    std::shared_ptr<Device> waiting;
    int interface = -1;
  };

  bool Stopping() {
    std::lock_guard guard(mutex_);
    return stop_;
  }

  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
    static_cast<Session*>(self)->hotplugged_ = true;
    return 0;  // stay registered
  }

  // Runs libusb's event handling until a device came or went, a stop or a cycle is
  // asked for, or the poll interval is over.
  void WaitForEvents() {
    const auto end = std::chrono::steady_clock::now() + kPollInterval;
    for (;;) {
      if (hotplugged_.exchange(false)) return;
      {
        std::lock_guard guard(mutex_);
        if (stop_ || !cycles_.empty()) return;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      timeval slice{0, static_cast<suseconds_t>(left.count())};
      libusb_handle_events_timeout_completed(context_->ctx, &slice, nullptr);
    }
  }

  void Run() {
    for (;;) {
      Scan();
      std::unique_lock lock(mutex_);
      if (!firstScanDone_) {
        firstScanDone_ = true;
        wake_.notify_all();
      }
      if (hotplugRegistered_) {
        lock.unlock();
        WaitForEvents();
        lock.lock();
      } else {
        wake_.wait_for(lock, kPollInterval, [this] { return stop_ || !cycles_.empty(); });
      }
      if (stop_) break;
    }
    // Uninit: every device is released without a report.
    for (auto& [dev, known] : known_) {
      if (known.id != 0) Registry::Get().Remove(known.id);
      libusb_unref_device(dev);
    }
    known_.clear();
  }

  void Scan() {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->ctx, &list);
    if (count < 0) return;
    std::map<libusb_device*, WDU_DEVICE> present;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
      bool wanted = false;
      for (const WDU_MATCH_TABLE& table : tables_) {
        // Vendor and product first: the configuration is read only for candidates.
        if ((table.wVendorId == 0 || table.wVendorId == descriptor.idVendor) &&
            (table.wProductId == 0 || table.wProductId == descriptor.idProduct))
          wanted = true;
      }
      if (!wanted) continue;
      WDU_DEVICE info = DescribeDevice(list[i], descriptor);
      for (const WDU_MATCH_TABLE& table : tables_) {
        if (Matches(table, info)) {
          present.emplace(list[i], std::move(info));
          break;
        }
      }
    }
    std::set<libusb_device*> cycled;
    {
      std::lock_guard guard(mutex_);
      cycled.swap(cycles_);
    }

    for (auto it = known_.begin(); it != known_.end();) {
      if (present.count(it->first) != 0 && cycled.count(it->first) == 0) {
        ++it;
        continue;
      }
      if (it->second.id != 0) {
        if (events_.pfDeviceDetach != nullptr)
          events_.pfDeviceDetach(ToHandle(it->second.id), events_.pUserData);
        Registry::Get().Remove(it->second.id);
      }
      libusb_unref_device(it->first);
      it = known_.erase(it);
    }

    for (auto& [dev, info] : present) {
      if (Stopping()) break;
      const auto it = known_.find(dev);
      if (it == known_.end()) {
        known_.emplace(libusb_ref_device(dev), Offer(dev, info, nullptr));
      } else if (it->second.waiting) {
        OfferAgain(dev, info, it->second);
      }
    }
    libusb_free_device_list(list, 1);
  }

  // Asks whether the device is taken, opening it unless it comes open (and claimed).
  Known Offer(libusb_device* dev, const WDU_DEVICE& info, std::shared_ptr<Device> device) {
    char line[96];
    if (!device) {
      libusb_device_handle* handle = nullptr;
      const int opened = libusb_open(dev, &handle);
      if (opened != LIBUSB_SUCCESS) {
        std::snprintf(line, sizeof line, "Kusb cannot open device %04X : %04X (%s)",
                      info.Descriptor.idVendor, info.Descriptor.idProduct, libusb_error_name(opened));
        platform::DebugOutput(line);
        return {};
      }
      device = std::make_shared<Device>(context_, weak_from_this(), dev, handle);
    }
    const DeviceId id = Registry::Get().Add(device);
    bool taken = false;
    if (events_.pfDeviceAttach != nullptr)
      taken = events_.pfDeviceAttach(ToHandle(id), &info, events_.pUserData);
    if (taken) return Known{id, nullptr, -1};
    // Its handle is dead from here on, whatever becomes of the device.
    Registry::Get().Remove(id);
    Known refused;
    std::lock_guard guard(device->lock);
    if (device->busy >= 0) {
      refused.interface = device->busy;
      refused.waiting = device;
      std::snprintf(line, sizeof line, "Kusb device %04X : %04X busy, attach when it is free",
                    info.Descriptor.idVendor, info.Descriptor.idProduct);
      platform::DebugOutput(line);
    }
    return refused;
  }

  // A device refused while another holder had its interface: offered again, with the
  // interface claimed, once the claim works. No event tells that the holder let go.
  void OfferAgain(libusb_device* dev, const WDU_DEVICE& info, Known& known) {
    int claimed = LIBUSB_SUCCESS;
    {
      std::lock_guard guard(known.waiting->lock);
      libusb_set_auto_detach_kernel_driver(known.waiting->handle, 1);
      claimed = libusb_claim_interface(known.waiting->handle, known.interface);
      if (claimed == LIBUSB_SUCCESS) {
        known.waiting->claimed = known.interface;
        known.waiting->busy = -1;
      }
    }
    if (claimed == LIBUSB_ERROR_BUSY) return;
    std::shared_ptr<Device> device = std::move(known.waiting);
    known.interface = -1;
    if (claimed != LIBUSB_SUCCESS) return;  // refused for good, as any other device
    known = Offer(dev, info, std::move(device));
  }

  const std::shared_ptr<Context> context_;
  const std::vector<WDU_MATCH_TABLE> tables_;
  const WDU_EVENT_TABLE events_;

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  libusb_hotplug_callback_handle hotplug_ = 0;
  std::atomic<bool> hotplugRegistered_{false};  // set before the thread starts, cleared after it ends
  std::atomic<bool> hotplugged_{false};
  bool stop_ = false;
  bool firstScanDone_ = false;
  std::set<libusb_device*> cycles_;

  // The watcher thread's own: every matching device seen, with a reference held,
  // so that a pointer stays one device for as long as it is known.
  std::map<libusb_device*, Known> known_;
};

const WduApi kLibusbApi = {&WD_DriverName,     &WDU_Init,      &WDU_Uninit,
                           &WDU_SetInterface,  &WDU_GetDeviceAddr, &WDU_ResetPipe,
                           &WDU_ResetDevice,   &WDU_Transfer};

std::atomic<const WduApi*> g_api{&kLibusbApi};
std::atomic<const std::function<void()>*> g_transferHook{nullptr};

}  // namespace

const char* WD_DriverName(const char* name) {
  if (name == nullptr) return nullptr;
  const char* wanted = std::getenv("ZEL_WDU");
  return wanted != nullptr && std::strcmp(wanted, "1") == 0 ? name : nullptr;
}

uint32_t WDU_Init(WDU_DRIVER_HANDLE* driver, const WDU_MATCH_TABLE* matchTables,
                  uint32_t matchCount, const WDU_EVENT_TABLE* events, uint32_t) {
  if (driver == nullptr) return WDU_STATUS_INVALID_PARAMETER;
  *driver = nullptr;
  if (events == nullptr || (matchCount > 0 && matchTables == nullptr))
    return WDU_STATUS_INVALID_PARAMETER;
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != LIBUSB_SUCCESS) return WDU_STATUS_FAILED;
  auto session =
      std::make_shared<Session>(std::make_shared<Context>(ctx), matchTables, matchCount, *events);
  if (!session->Start()) return WDU_STATUS_FAILED;
  *driver = ToHandle(Registry::Get().AddSession(std::move(session)));
  return WDU_STATUS_SUCCESS;
}

void WDU_Uninit(WDU_DRIVER_HANDLE driver) {
  if (const std::shared_ptr<Session> session = Registry::Get().TakeSession(driver))
    session->Stop();
}

uint32_t WDU_SetInterface(WDU_DEVICE_HANDLE device, uint32_t interfaceNumber,
                          uint32_t alternateSetting) {
  const std::shared_ptr<Device> d = Registry::Get().Find(device);
  if (!d) return WDU_STATUS_NO_DEVICE;
  if (interfaceNumber > 255 || alternateSetting > 255) return WDU_STATUS_INVALID_PARAMETER;
  const int iface = static_cast<int>(interfaceNumber);
  std::lock_guard guard(d->lock);
  if (d->claimed != iface) {
    if (d->claimed >= 0) {
      libusb_release_interface(d->handle, d->claimed);
      d->claimed = -1;
    }
    // The device normally runs under the kernel's CDC-ACM driver: it gives way
    // while we hold the interface and comes back when we let go.
    libusb_set_auto_detach_kernel_driver(d->handle, 1);
    const int claimed = libusb_claim_interface(d->handle, iface);
    d->busy = claimed == LIBUSB_ERROR_BUSY ? iface : -1;
    if (claimed != LIBUSB_SUCCESS) return FromLibusb(claimed);
    d->claimed = iface;
  }
  return FromLibusb(
      libusb_set_interface_alt_setting(d->handle, iface, static_cast<int>(alternateSetting)));
}

uint32_t WDU_GetDeviceAddr(WDU_DEVICE_HANDLE device, uint32_t* address) {
  if (address == nullptr) return WDU_STATUS_INVALID_PARAMETER;
  const std::shared_ptr<Device> d = Registry::Get().Find(device);
  if (!d) return WDU_STATUS_NO_DEVICE;
  *address = libusb_get_device_address(d->dev);
  return WDU_STATUS_SUCCESS;
}

uint32_t WDU_ResetPipe(WDU_DEVICE_HANDLE device, uint32_t pipe) {
  const std::shared_ptr<Device> d = Registry::Get().Find(device);
  if (!d) return WDU_STATUS_NO_DEVICE;
  if (pipe > 255) return WDU_STATUS_INVALID_PARAMETER;
  return FromLibusb(libusb_clear_halt(d->handle, static_cast<unsigned char>(pipe)));
}

uint32_t WDU_ResetDevice(WDU_DEVICE_HANDLE device, uint32_t options) {
  const std::shared_ptr<Device> d = Registry::Get().Find(device);
  if (!d) return WDU_STATUS_NO_DEVICE;
  if (options != WDU_RESET_HARD && options != WDU_RESET_PORT_CYCLE)
    return WDU_STATUS_INVALID_PARAMETER;
  const int result = libusb_reset_device(d->handle);
  // NOT_FOUND: the device came back as another one; this handle is done.
  const bool reenumerated = result == LIBUSB_ERROR_NOT_FOUND;
  if (options == WDU_RESET_PORT_CYCLE || reenumerated) {
    if (result == LIBUSB_SUCCESS || reenumerated) {
      if (const std::shared_ptr<Session> session = d->session.lock()) session->RequestCycle(d->dev);
    }
    if (options == WDU_RESET_PORT_CYCLE && reenumerated) return WDU_STATUS_SUCCESS;
  }
  return FromLibusb(result);
}

uint32_t WDU_Transfer(WDU_DEVICE_HANDLE device, uint32_t pipe, uint32_t read, uint32_t,
                      uint8_t* buffer, uint32_t length, uint32_t* transferred,
                      const uint8_t* setupPacket, uint32_t timeoutMs) {
  if (transferred != nullptr) *transferred = 0;
  if (setupPacket != nullptr || pipe > 255 || (buffer == nullptr && length > 0) ||
      length > static_cast<uint32_t>(INT32_MAX) || ((pipe & 0x80) != 0) != (read != 0))
    return WDU_STATUS_INVALID_PARAMETER;
  std::shared_ptr<HandleTransfers> transfers;
  const std::shared_ptr<Device> d = Registry::Get().Find(device, &transfers);
  if (!d) return WDU_STATUS_NO_DEVICE;
  int moved = 0;
  // libusb reads 0 as "no limit": the smallest real wait stands in for it.
  const unsigned int timeout = timeoutMs == 0 ? 1u : timeoutMs;
  // A write and a read run at once on one device; libusb's own synchronous transfer does
  // not order the end of one thread's transfer with another thread's event handling.
  libusb_transfer* inFlight = nullptr;
  const TransferSlot slot = transfers->Join(&inFlight);
  if (const std::function<void()>* hook = g_transferHook.load()) (*hook)();
  const int result = SyncBulkTransfer(d->Ctx(), d->handle, static_cast<unsigned char>(pipe), buffer,
                                      static_cast<int>(length), &moved, timeout, &slot);
  transfers->Leave(&inFlight);
  if (transferred != nullptr) *transferred = static_cast<uint32_t>(moved < 0 ? 0 : moved);
  // Cancelled or refused because the handle ended: the handle is what failed.
  if (result != LIBUSB_SUCCESS && transfers->Ended()) return WDU_STATUS_NO_DEVICE;
  return FromLibusb(result);
}


const WduApi& WduCurrentApi() { return *g_api.load(); }

void WduSetApi(const WduApi* api) { g_api = api != nullptr ? api : &kLibusbApi; }

void WduSetTransferHook(const std::function<void()>* hook) { g_transferHook = hook; }
