#pragma once
// Our WinDriver-like USB layer: the handful of entry points the kernel-mode
// driver uses, with the arguments and results it relies on, built on libusb.
// Linux has no "qdrvUSB" kernel driver; WD_DriverName reports it present only
// when the environment variable ZEL_WDU is 1.

#include <cstdint>
#include <functional>
#include <vector>

using WDU_DRIVER_HANDLE = void*;
using WDU_DEVICE_HANDLE = void*;

// Status values. 0 is success; the others are the layer's own.
inline constexpr uint32_t WDU_STATUS_SUCCESS = 0;
inline constexpr uint32_t WDU_STATUS_NO_HANDLE = 0x20000001;       // init gave no handle
inline constexpr uint32_t WDU_STATUS_FAILED = 0x20000002;          // the USB stack refused
inline constexpr uint32_t WDU_STATUS_INVALID_PARAMETER = 0x20000003;
inline constexpr uint32_t WDU_STATUS_NO_DEVICE = 0x20000004;       // handle unknown or gone
inline constexpr uint32_t WDU_STATUS_DRIVER_NAME = 0x20000007;     // kernel driver name refused
inline constexpr uint32_t WDU_STATUS_TIME_OUT = 0x20000015;

// WDU_Init options.
inline constexpr uint32_t WDU_INIT_DEFAULT = 1;
// WDU_Transfer options: a short packet ends the transfer.
inline constexpr uint32_t WDU_TRANSFER_SHORT_OK = 0x100;
// WDU_ResetDevice options.
inline constexpr uint32_t WDU_RESET_HARD = 1;
inline constexpr uint32_t WDU_RESET_PORT_CYCLE = 2;  // the device leaves and comes back

struct WDU_ENDPOINT_DESCRIPTOR {
  uint8_t bEndpointAddress = 0;  // bit 7 set: IN
  uint8_t bmAttributes = 0;
  uint16_t wMaxPacketSize = 0;
};

struct WDU_INTERFACE_DESCRIPTOR {
  uint8_t bInterfaceNumber = 0;
  uint8_t bAlternateSetting = 0;
  uint8_t bNumEndpoints = 0;
  uint8_t bInterfaceClass = 0;
  uint8_t bInterfaceSubClass = 0;
  uint8_t bInterfaceProtocol = 0;
};

struct WDU_ALTERNATE_SETTING {
  WDU_INTERFACE_DESCRIPTOR Descriptor;
  std::vector<WDU_ENDPOINT_DESCRIPTOR> Endpoints;
};

struct WDU_INTERFACE {
  std::vector<WDU_ALTERNATE_SETTING> AlternateSettings;
  int ActiveAltSetting = 0;  // index into AlternateSettings
};

struct WDU_CONFIGURATION {
  uint8_t bConfigurationValue = 0;
  std::vector<WDU_INTERFACE> Interfaces;
};

struct WDU_DEVICE_DESCRIPTOR {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bNumConfigurations = 0;
};

// What an attach report tells about the device.
struct WDU_DEVICE {
  WDU_DEVICE_DESCRIPTOR Descriptor;
  std::vector<WDU_CONFIGURATION> Configurations;
};

// 0 in a class, subclass or protocol field matches any.
struct WDU_MATCH_TABLE {
  uint16_t wVendorId = 0;
  uint16_t wProductId = 0;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bInterfaceClass = 0;
  uint8_t bInterfaceSubClass = 0;
  uint8_t bInterfaceProtocol = 0;
};

// Called on the layer's own thread. The attach callback's result decides
// whether this program takes the device; the device info lives for the call.
using WDU_ATTACH_CALLBACK = bool (*)(WDU_DEVICE_HANDLE device, const WDU_DEVICE* info,
                                     void* userData);
using WDU_DETACH_CALLBACK = void (*)(WDU_DEVICE_HANDLE device, void* userData);
using WDU_POWER_CHANGE_CALLBACK = bool (*)(WDU_DEVICE_HANDLE device, uint32_t powerState,
                                           void* userData);

struct WDU_EVENT_TABLE {
  WDU_ATTACH_CALLBACK pfDeviceAttach = nullptr;
  WDU_DETACH_CALLBACK pfDeviceDetach = nullptr;
  WDU_POWER_CHANGE_CALLBACK pfPowerChange = nullptr;
  void* pUserData = nullptr;
};

// The name when the kernel driver is there, else null.
const char* WD_DriverName(const char* name);
// Reports every matching device present (before it returns) and arriving, and
// every removal, through the event table. Success: 0 and a handle.
uint32_t WDU_Init(WDU_DRIVER_HANDLE* driver, const WDU_MATCH_TABLE* matchTables,
                  uint32_t matchCount, const WDU_EVENT_TABLE* events, uint32_t options);
// Stops the reports and releases every device; their handles become invalid, and a
// transfer under way on one of them returns at once. Never call it from a callback.
void WDU_Uninit(WDU_DRIVER_HANDLE driver);
uint32_t WDU_SetInterface(WDU_DEVICE_HANDLE device, uint32_t interfaceNumber,
                          uint32_t alternateSetting);
uint32_t WDU_GetDeviceAddr(WDU_DEVICE_HANDLE device, uint32_t* address);
uint32_t WDU_ResetPipe(WDU_DEVICE_HANDLE device, uint32_t pipe);
uint32_t WDU_ResetDevice(WDU_DEVICE_HANDLE device, uint32_t options);
// Bulk transfer on `pipe` (bit 7: IN). On a time-out `transferred` still holds
// the bytes that moved. Only bulk pipes: a setup packet is refused. WDU_STATUS_NO_DEVICE
// when the handle is not, or no longer, valid: a handle that ends (the device detached
// or cycled, or WDU_Uninit) ends the transfers on it.
uint32_t WDU_Transfer(WDU_DEVICE_HANDLE device, uint32_t pipe, uint32_t read, uint32_t options,
                      uint8_t* buffer, uint32_t length, uint32_t* transferred,
                      const uint8_t* setupPacket, uint32_t timeoutMs);

// The entry points as the driver calls them, so that tests can stand in for
// the layer. A driver takes the table that is current when it is built.
struct WduApi {
  decltype(&WD_DriverName) DriverName;
  decltype(&WDU_Init) Init;
  decltype(&WDU_Uninit) Uninit;
  decltype(&WDU_SetInterface) SetInterface;
  decltype(&WDU_GetDeviceAddr) GetDeviceAddr;
  decltype(&WDU_ResetPipe) ResetPipe;
  decltype(&WDU_ResetDevice) ResetDevice;
  decltype(&WDU_Transfer) Transfer;
};

// The table drivers built from now on use.
const WduApi& WduCurrentApi();
// Tests only: replaces the table; null restores the libusb layer.
void WduSetApi(const WduApi* api);
// Tests only: run by the libusb layer's WDU_Transfer on its caller's thread once the
// handle was found valid, just before the transfer is submitted; null: none. The hook
// must outlive every transfer that may run it.
void WduSetTransferHook(const std::function<void()>* hook);
