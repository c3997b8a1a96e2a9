#include "DeviceLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "DeviceApi.h"
#include "platform/DebugOutput.h"

DeviceApi g_deviceApi;
void* g_hDeviceLibrary = nullptr;

namespace {

// Stand-ins for the two exports the tool cannot do without, so that a library
// lacking them makes the tool see no device instead of calling a null pointer.
zel_bool NoConnection() { return 0; }
int NoRequest(int, const char*, char*, unsigned char*) { return -1; }

bool CurrentDirectory(std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      path = buffer.data();
      return true;
    }
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

std::string JoinFolder(std::string folder, const std::string& subfolder) {
  if (subfolder.empty()) return folder;
  if (!folder.empty()) folder += '/';
  return folder + subfolder;
}

// The library file as the loader names it.
std::string LibraryFileName(const std::string& moduleName) { return "lib" + moduleName + ".so"; }

void Bind(void* library) {
  // The table's slot order, names exactly as exported.
  auto bind = [library](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
  };
  DeviceApi& api = g_deviceApi;
  bind(api.zel_max_devices, "zel_max_devices");
  bind(api.zel_test_connection, "zel_test_connection");
  bind(api.zel_request, "zel_request");
  bind(api.zel_init, "zel_init");
  bind(api.zel_dispose, "zel_dispose");
  bind(api.zel_reset, "zel_reset");
  bind(api.zel_get_conn_type, "zel_get_conn_type");
  bind(api.zel_is_serial, "zel_is_serial");
  bind(api.zel_set_serial_port, "zel_set_serial_port");
  bind(api.zel_set_serial_baudrate, "zel_set_serial_baudrate");
  bind(api.zel_set_serial_id, "zel_set_serial_id");
  bind(api.zel_net_connect, "zel_net_connect");
  bind(api.zel_net_close, "zel_net_close");
  bind(api.zel_use_auto_config, "zel_use_auto_config");
  bind(api.zel_use_usb_connection, "zel_use_usb_connection");
  bind(api.zel_use_rs_connection, "zel_use_rs_connection");
  bind(api.zel_use_net_connection, "zel_use_net_connection");
  bind(api.zel_set_max_resets, "zel_set_max_resets");
  bind(api.usb_write, "usb_write");
  bind(api.usb_read, "usb_read");
  bind(api.zel_version, "zel_version");
  if (api.zel_test_connection == nullptr) api.zel_test_connection = NoConnection;
  if (api.zel_request == nullptr) api.zel_request = NoRequest;
}

}  // namespace

std::string GetModuleDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) path.erase(slash);
      return path;
    }
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void* LoadInterfaceLibrary(const std::string& moduleName, const std::string& subfolder) {
  if (g_hDeviceLibrary != nullptr) return g_hDeviceLibrary;
  g_deviceApi = DeviceApi{};

  std::string savedDirectory;
  const bool saved = CurrentDirectory(savedDirectory);

  // Only by its full path below the program's own folder: never from the
  // directory the tool was started in, and never by bare name, where the
  // loader's search could find someone else's copy first.
  const std::string programFolder = GetModuleDirectory();
  const std::string folder = programFolder.starts_with('/') ? JoinFolder(programFolder, subfolder) : std::string();
  const bool folderIsCurrent = !folder.empty() && ::chdir(folder.c_str()) == 0;
  platform::DebugOutput(folderIsCurrent ? "Set current dir Ok" : "Set current dir Failed");
  platform::DebugOutput(folder);

  void* library = nullptr;
  if (!moduleName.empty() && !folder.empty()) {
    library = ::dlopen((folder + "/" + LibraryFileName(moduleName)).c_str(), RTLD_NOW);
  }

  if (library != nullptr) {
    g_hDeviceLibrary = library;
    Bind(library);
  }

  if (!moduleName.empty()) {
    platform::DebugOutput(library != nullptr ? ">>>> Load Dll Ok ! <<<<" : ">>>> Load Dll Failed ! <<<<");
    if (folderIsCurrent) platform::DebugOutput(folder);
    platform::DebugOutput(moduleName);
  }

  if (saved) (void)::chdir(savedDirectory.c_str());
  return library;
}
