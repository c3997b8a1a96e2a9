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

/* ConnectionType, as zel_get_conn_type reports it. */
enum { ZEL_CONN_NONE = 0, ZEL_CONN_USB = 1, ZEL_CONN_SERIAL = 2, ZEL_CONN_TCP = 3 };

/* Life cycle. zel_dispose and zel_reset end a request that waits on the device, or for one
 * to connect: it returns -1 at once, and creates no drivers again. Before zel_dispose
 * returns (and before zel_reset initialises again), the drivers they let go of have stopped
 * their threads and closed their serial port, TCP link and USB device, and they never open
 * or reset them again: the next zel_init finds the line free. A call on another thread that is inside such a driver then lets go of it when
 * the step it is in ends: at once for a wait, a USB transfer (usb_read's and usb_write's
 * too), a TCP connect (its name lookup too) or send and a serial write; a USB device reset
 * under way within its own time. The system's name lookup itself cannot be stopped: one
 * given up runs on, on a thread of libzel_name_lookup.so (a library that is never unloaded,
 * loaded with this one), until the resolver answers or gives up (its own time-out); nothing
 * waits for it, neither zel_dispose nor the unload nor the process's exit. At most four
 * lookups run at once in the process, those given up among them, across loads of this
 * library; past that a name fails at once. A forked child starts with none.
 * Unloading the library (dlclose, or the exit without zel_dispose) disposes of the drivers
 * first, then lets the calls under way on other threads end; a call that comes later is
 * refused (it returns 0, -1 or nothing). */
ZEL_API zel_bool zel_init(const char* port);
ZEL_API void zel_dispose(void);
ZEL_API zel_bool zel_reset(void);

/* State. */
ZEL_API zel_bool zel_test_connection(void);
ZEL_API int zel_get_conn_type(void);
ZEL_API zel_bool zel_is_serial(void);
/* True while the serial port is open; its name is then copied into name (at most
 * size - 1 characters and a terminator). With a size of 0 or less nothing is written. */
ZEL_API zel_bool zel_is_serial_2(char* name, int size);

/* Requests: 0 or -1. The command number's low 16 bits are used; answer holds 256 bytes and
 * status 6, either may be null. A sequence number of 0 means automatic numbering, which
 * goes on across zel_reset and zel_dispose: a late answer to a request they ended is never
 * taken for the next request's. */
ZEL_API int zel_request(int command, const char* data, char* answer, unsigned char* status);
ZEL_API int zel_request_sequence(int command, const char* data, char* answer, unsigned char* status,
                                 int sequence);

/* TCP and discovery. Ports use their low 16 bits. While TCP is in use and an address is
 * stored, a request that finds the link down (the device closed it) connects it again,
 * once, before it waits. zel_net_close closes the link and ends a request waiting on it
 * (-1 at once) and every connect under way (0 at once, also one that still looks the
 * host's name up); the link then stays closed, also across zel_reset and zel_init, until
 * zel_net_connect, zel_upnp_connect or zel_test_connection connects it again.
 * The names that zel_get_upnp_devices allocates are given back with zel_free_upnp_devices,
 * with the count it gave (a null count is refused). *names null: the library allocates the
 * array as well; otherwise it is the caller's and must hold 256 entries, the most devices
 * the library lists. */
ZEL_API zel_bool zel_net_connect(const char* host, uint32_t port);
ZEL_API void zel_net_close(void);
ZEL_API zel_bool zel_get_upnp_devices(char*** names, int* count);
ZEL_API void zel_free_upnp_devices(char** names, int count);
ZEL_API zel_bool zel_upnp_connect(const char* name, uint32_t port);

/* Raw access. Reading or writing pauses the library's receiving until
 * zel_stop_reading(0). usb_read waits up to timeoutMs only for a USB device; over the
 * serial line it never waits, whatever the time-out: it returns at once with the bytes
 * already received, 0 when there are none. */
ZEL_API void zel_stop_reading(zel_bool stop);
ZEL_API int usb_write(const unsigned char* data, int length);
ZEL_API int usb_read(unsigned char* buffer, int length, uint32_t timeoutMs);
ZEL_API int ex_buffer_elements(void);
ZEL_API int ex_buffer_read(unsigned char* buffer, int length);

/* Settings: none of these creates drivers; they take effect at the next zel_init or
 * zel_reset (the use flags also at once for the state and request exports). */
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
typedef zel_bool (*zel_init_fn)(const char* port);
typedef void (*zel_dispose_fn)(void);
typedef zel_bool (*zel_reset_fn)(void);
typedef zel_bool (*zel_test_connection_fn)(void);
typedef int (*zel_get_conn_type_fn)(void);
typedef zel_bool (*zel_is_serial_fn)(void);
typedef zel_bool (*zel_is_serial_2_fn)(char* name, int size);
typedef int (*zel_request_fn)(int command, const char* data, char* answer, unsigned char* status);
typedef int (*zel_request_sequence_fn)(int command, const char* data, char* answer, unsigned char* status,
                                       int sequence);
typedef zel_bool (*zel_net_connect_fn)(const char* host, uint32_t port);
typedef void (*zel_net_close_fn)(void);
typedef zel_bool (*zel_get_upnp_devices_fn)(char*** names, int* count);
typedef void (*zel_free_upnp_devices_fn)(char** names, int count);
typedef zel_bool (*zel_upnp_connect_fn)(const char* name, uint32_t port);
typedef void (*zel_stop_reading_fn)(zel_bool stop);
typedef int (*usb_write_fn)(const unsigned char* data, int length);
typedef int (*usb_read_fn)(unsigned char* buffer, int length, uint32_t timeoutMs);
typedef int (*ex_buffer_elements_fn)(void);
typedef int (*ex_buffer_read_fn)(unsigned char* buffer, int length);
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
