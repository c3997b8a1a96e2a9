#include "DeviceLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DeviceApi.h"
#include "platform/DebugOutput.h"
#include "platform/SystemError.h"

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

// Built on first use: the tool may load the library during static initialisation.
std::string& Refusal() {
  static std::string text;
  return text;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why the opened folder or file may not be trusted with the tool's code, or empty:
// whoever else may change it could put their own library in its place.
std::string Distrust(int fd, const std::string& path, bool folder) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return path + ": " + platform::SystemErrorText(errno);
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return path + (folder ? " is not a folder" : " is not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return path + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " can be changed by other users";
  return {};
}

// Opens fileName in subfolder below programFolder one step at a time, checking each
// folder of subfolder and then the file as opened, so that what was checked is what
// is loaded. -1 when there is no such file, or with the reason in Refusal().
int OpenTrusted(const std::string& programFolder, const std::string& subfolder, const std::string& fileName) {
  std::string path = programFolder;
  Descriptor at(::open(programFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto failed = [&path] {
    if (errno != ENOENT) Refusal() = path + ": " + platform::SystemErrorText(errno);
    return -1;
  };
  if (at.get() < 0) return failed();
  std::string_view rest = subfolder;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;
    path += "/" + name;
    Descriptor folder(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return failed();
    Refusal() = Distrust(folder.get(), path, true);
    if (!Refusal().empty()) return -1;
    at = std::move(folder);
  }
  path += "/" + fileName;
  // Non-blocking, so that a FIFO in the file's place cannot hold the tool.
  const int file = ::openat(at.get(), fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return failed();
  Refusal() = Distrust(file, path, false);
  if (!Refusal().empty()) {
    ::close(file);
    return -1;
  }
  return file;
}

// Loads fileName from subfolder below programFolder as OpenTrusted finds it: the very file
// that was checked, not whatever the path names by now. Null when it is not there, could
// not be loaded, or was refused (the reason in Refusal()). The loader knows the file by
// the descriptor's path and takes a later load by that path for this file, so a file
// loaded keeps its descriptor (as it stays loaded): no other file gets its number.
void* LoadTrusted(const std::string& programFolder, const std::string& subfolder, const std::string& fileName) {
  const int file = OpenTrusted(programFolder, subfolder, fileName);
  if (file < 0) return nullptr;
  void* loaded = ::dlopen(("/proc/self/fd/" + std::to_string(file)).c_str(), RTLD_NOW);
  if (loaded == nullptr) ::close(file);
  return loaded;
}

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

const std::string& DeviceLibraryRefusal() { return Refusal(); }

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

  Refusal().clear();
  void* library = nullptr;
  if (!moduleName.empty() && !folder.empty()) {
    // The library's name-lookup library first, from the same folder and as checked: loaded
    // through /proc/self/fd, the library could not find it beside itself. Never unloaded.
    LoadTrusted(programFolder, subfolder, LibraryFileName(kNameLookupLibraryName));
    if (Refusal().empty()) library = LoadTrusted(programFolder, subfolder, LibraryFileName(moduleName));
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
