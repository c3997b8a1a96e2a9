#pragma once
// The library's exports, bound by name when the tool starts (DeviceLibrary.h).

#include "zel_interface.h"

// A name the library does not export leaves its slot null, except
// zel_test_connection and zel_request: a library without them answers "not
// connected" and fails every request.
struct DeviceApi {
  zel_max_devices_fn zel_max_devices = nullptr;
  zel_test_connection_fn zel_test_connection = nullptr;
  zel_request_fn zel_request = nullptr;
  zel_init_fn zel_init = nullptr;
  zel_dispose_fn zel_dispose = nullptr;
  zel_reset_fn zel_reset = nullptr;
  zel_get_conn_type_fn zel_get_conn_type = nullptr;
  zel_is_serial_fn zel_is_serial = nullptr;
  zel_set_serial_port_fn zel_set_serial_port = nullptr;
  zel_set_serial_baudrate_fn zel_set_serial_baudrate = nullptr;
  zel_set_serial_id_fn zel_set_serial_id = nullptr;
  zel_net_connect_fn zel_net_connect = nullptr;
  zel_net_close_fn zel_net_close = nullptr;
  zel_use_auto_config_fn zel_use_auto_config = nullptr;
  zel_use_usb_connection_fn zel_use_usb_connection = nullptr;
  zel_use_rs_connection_fn zel_use_rs_connection = nullptr;
  zel_use_net_connection_fn zel_use_net_connection = nullptr;
  zel_set_max_resets_fn zel_set_max_resets = nullptr;
  usb_write_fn usb_write = nullptr;
  usb_read_fn usb_read = nullptr;
  zel_version_fn zel_version = nullptr;
};
extern DeviceApi g_deviceApi;
