#pragma once
// Loading the device-interface library at start-up and binding its exports
// into g_deviceApi.

#include <string>

// The library's handle; null until it is loaded. Set once, never released:
// the library stays loaded until the process ends.
extern void* g_hDeviceLibrary;

// The library's module name and its folder below the program's folder.
inline constexpr const char* kDeviceLibraryName = "zel_interface";
inline constexpr const char* kDeviceLibraryFolder = sizeof(void*) == 8 ? "zel/x64" : "zel/x86";
// The library it depends on, in the same folder: its name lookups.
inline constexpr const char* kNameLookupLibraryName = "zel_name_lookup";

// Loads the library named `moduleName` by its full path in `subfolder` below
// the program's folder, and nowhere else, and binds g_deviceApi. Returns the
// handle, or null. The library is loaded only when it is a regular file and it
// and each folder of `subfolder` belong to the user or root and no one else may
// change them; so is the name-lookup library beside it, which is loaded first.
// The current directory is the same afterwards. A second call returns the first
// handle at once.
void* LoadInterfaceLibrary(const std::string& moduleName, const std::string& subfolder);

// Why the library or one of its folders was refused or could not be opened, naming
// it (local text); empty when it was loaded or simply is not there.
const std::string& DeviceLibraryRefusal();

// The folder of the running program (from /proc/self/exe); empty when its
// path cannot be read.
std::string GetModuleDirectory();
