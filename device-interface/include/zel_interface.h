/* C interface of libzel_interface.so.
 *
 * Texts are NUL-terminated single-byte strings (code page 1253); an int is signed 32-bit.
 * A bool is one byte, zel_bool (unsigned char): results are always 0 or 1, and any
 * non-zero argument counts as true. It has the size and passing of C's _Bool and C++'s
 * bool, so callers that declare these functions with those types call them correctly. */
#ifndef ZEL_INTERFACE_H
#define ZEL_INTERFACE_H

#include <stdint.h>

#if defined(ZEL_BUILDING_LIBRARY)
#define ZEL_API __attribute__((visibility("default")))
#else
#define ZEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char zel_bool;

/* Settings: none of these creates drivers. */
ZEL_API void zel_get_serial_port(char* buffer, int size);
ZEL_API int zel_max_devices(void);
ZEL_API const char* zel_version(void);
ZEL_API void zel_use_usb_connection(zel_bool on);
ZEL_API void zel_use_rs_connection(zel_bool on);
ZEL_API void zel_use_net_connection(zel_bool on);
ZEL_API void zel_set_serial_port(const char* port);
ZEL_API void zel_set_serial_baudrate(int baudRate);
ZEL_API void zel_set_serial_id(uint32_t vendorId, uint32_t productId);
ZEL_API void zel_use_auto_config(zel_bool on);
ZEL_API void zel_set_max_resets(int count);

/* Function-pointer types for callers that bind the exports at run time. */
typedef void (*zel_get_serial_port_fn)(char* buffer, int size);
typedef int (*zel_max_devices_fn)(void);
typedef const char* (*zel_version_fn)(void);
typedef void (*zel_use_usb_connection_fn)(zel_bool on);
typedef void (*zel_use_rs_connection_fn)(zel_bool on);
typedef void (*zel_use_net_connection_fn)(zel_bool on);
typedef void (*zel_set_serial_port_fn)(const char* port);
typedef void (*zel_set_serial_baudrate_fn)(int baudRate);
typedef void (*zel_set_serial_id_fn)(uint32_t vendorId, uint32_t productId);
typedef void (*zel_use_auto_config_fn)(zel_bool on);
typedef void (*zel_set_max_resets_fn)(int count);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_INTERFACE_H */
