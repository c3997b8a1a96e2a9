#pragma once
// Dialog tests through every layer: the dialogs, the command sender, the real
// library bound by its exports as fisc binds it, and a simulated device on a
// pseudo-terminal that answers from what it holds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../ui/UiTestSupport.h"
#include "DeviceApi.h"
#include "FiscalDeviceSimulator.h"
#include "SendDeviceCommand.h"
#include "SharedTexts.h"

namespace simtest {

// What the device holds: the answer to each request it knows; any other
// request is taken with an empty answer, except those it refuses (by command
// and the start of the data), which it answers with its error status.
struct Device {
  std::map<std::pair<int, std::string>, std::string> holds;
  std::vector<std::pair<int, std::string>> refuses;

  peers::FiscalDeviceSimulator::Responder Responder() const {
    return [device = *this](uint8_t cmd, const std::string& data) -> std::optional<peers::SimResponse> {
      for (const auto& [command, start] : device.refuses) {
        if (command == cmd && data.starts_with(start)) {
          return peers::SimResponse().Answer("", {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80});
        }
      }
      const auto it = device.holds.find({cmd, data});
      return peers::SimResponse().Answer(it == device.holds.end() ? "" : it->second);
    };
  }
};

using Frames = std::vector<std::pair<int, std::string>>;

class SimulatedDeviceTest : public uitest::DialogTest {
 protected:
  static void SetUpTestSuite() {
    library_ = ::dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
  }
  static void TearDownTestSuite() {
    if (library_ != nullptr) ::dlclose(library_);
    library_ = nullptr;
  }

  void SetUp() override {
    uitest::DialogTest::SetUp();
    ASSERT_NE(library_, nullptr);
    ASSERT_TRUE(sim.StartPty());
    Bind<zel_use_usb_connection_fn>("zel_use_usb_connection")(0);
    Bind<zel_use_net_connection_fn>("zel_use_net_connection")(0);
    Bind<zel_use_rs_connection_fn>("zel_use_rs_connection")(1);
    Bind<zel_set_serial_port_fn>("zel_set_serial_port")(sim.PortName().c_str());
    ASSERT_EQ(Bind<zel_init_fn>("zel_init")(nullptr), 1);
    savedApi_ = g_deviceApi;
    g_deviceApi.zel_request = Bind<zel_request_fn>("zel_request");
    m_bDllConnected = 1;
    InitMessageTexts();
  }

  void TearDown() override {
    m_bDllConnected = 0;
    g_deviceApi = savedApi_;
    if (library_ != nullptr) {
      Bind<zel_dispose_fn>("zel_dispose")();
      Bind<zel_set_serial_port_fn>("zel_set_serial_port")(nullptr);
    }
    sim.Stop();
    uitest::DialogTest::TearDown();
  }

  // The frames the device received, as (command, data).
  Frames Received() const {
    Frames frames;
    for (const auto& r : sim.Requests()) frames.emplace_back(r.cmd, r.data);
    return frames;
  }

  // Opens the dialog with the device holding `device`, lets `type` act as the
  // technician, forgets the frames of the opening and of `type` and presses OK
  // (then Cancel when the dialog stayed open). Returns the frames OK sent and
  // the texts of every message shown, the opening's included; each message is
  // answered OK.
  template <typename Dlg>
  std::pair<Frames, std::vector<std::string>> Run(const Device& device, const std::function<void(ui::Dialog&)>& type,
                                                  size_t messages) {
    return RunDialog<Dlg>(device, type, messages, false);
  }
  // As Run, but the frames that `type` sent (a button pressed) come first.
  template <typename Dlg>
  std::pair<Frames, std::vector<std::string>> RunKeepingTyped(const Device& device,
                                                              const std::function<void(ui::Dialog&)>& type,
                                                              size_t messages) {
    return RunDialog<Dlg>(device, type, messages, true);
  }

  template <typename Dlg>
  std::pair<Frames, std::vector<std::string>> RunDialog(const Device& device,
                                                        const std::function<void(ui::Dialog&)>& type, size_t messages,
                                                        bool keepTyped) {
    sim.ClearRequests();
    sim.SetResponder(device.Responder());
    boxes.clear();
    boxAnswers.assign(messages, ui::IDOK);
    Dlg dialog;
    ui::test::OnNextModal([&](ui::Dialog& d) {
      sim.ClearRequests();
      type(d);
      if (!keepTyped) sim.ClearRequests();
      d.GetDlgItem(ui::IDOK).Click();
      if (!d.IsEnding()) d.SendCommand(ui::IDCANCEL);
    });
    dialog.DoModal();
    std::vector<std::string> shown;
    for (const auto& box : boxes) shown.push_back(box.text);
    boxAnswers.clear();
    return {Received(), shown};
  }

  template <typename Fn>
  static Fn Bind(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(library_, name));
  }

  peers::FiscalDeviceSimulator sim;

 private:
  static inline void* library_ = nullptr;
  DeviceApi savedApi_;
};

}  // namespace simtest
