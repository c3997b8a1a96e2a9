// A scripted fiscal device for tests: reads request frames from a
// pseudo-terminal or TCP connections on 127.0.0.1 and answers as scripted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimFrame.h"

namespace peers {

// One reply frame, built against the request it answers.
struct SimReply {
  std::optional<std::string> text;        // none: echo the request's data (up to 212 bytes)
  SimStatus status = kSimDefaultStatus;
  std::optional<uint8_t> seq;             // set: a wrong SEQ
  std::optional<uint8_t> cmd;             // set: a wrong CMD
  bool badCheckDigits = false;
  size_t pieceSize = 0;                   // > 0: written in pieces of this many bytes ...
  std::chrono::milliseconds pieceGap{0};  // ... this far apart
  size_t cutAfter = 0;                    // > 0: only this many bytes of the frame are sent
};

// What the device does on one request, step by step. Steps run in order;
// waits delay the steps after them without stopping the device from reading.
class SimResponse {
 public:
  enum class Kind { Reply, Bytes, Wait, Close, Flood };
  struct Step {
    Kind kind = Kind::Bytes;
    SimReply reply;
    std::string bytes;
    std::chrono::milliseconds wait{0};
    bool reset = false;
    size_t kilobytesPerMs = 0;
  };

  SimResponse& Reply(SimReply reply = {});
  SimResponse& Answer(std::string text, SimStatus status = kSimDefaultStatus);
  SimResponse& Nak();
  SimResponse& Syn();
  SimResponse& Bytes(std::string raw);   // anything on the line, e.g. bytes between frames
  SimResponse& Wait(std::chrono::milliseconds delay);
  // unit again and again for duration, as fast as the line takes it or at most
  // kilobytesPerMs; the steps after it follow when it ends.
  SimResponse& Flood(std::string unit, std::chrono::milliseconds duration, size_t kilobytesPerMs = 0);
  // TCP: close the connection (with an RST when reset). Pty: drop the master;
  // bytes the client has not read yet are lost with the line.
  SimResponse& Close(bool reset = false);

  static SimResponse Echo() { return SimResponse().Reply(); }
  static SimResponse Silence() { return SimResponse(); }

  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

struct SimReceived {
  std::string frame;   // the bytes as received, START through END
  bool valid = false;  // outline and check digits right (an invalid frame is answered with NAK)
  uint8_t seq = 0;
  uint8_t cmd = 0;
  std::string data;
  std::chrono::steady_clock::time_point at;   // when the frame was complete
};

class FiscalDeviceSimulator {
 public:
  FiscalDeviceSimulator();
  ~FiscalDeviceSimulator();
  FiscalDeviceSimulator(const FiscalDeviceSimulator&) = delete;
  FiscalDeviceSimulator& operator=(const FiscalDeviceSimulator&) = delete;

  // Pseudo-terminal. PortName() is a symlink to the slave; it stays the same
  // when RenewPty puts a new pseudo-terminal behind it.
  bool StartPty();
  std::string PortName() const;
  // Removes the name, then closes the master: whoever has the port open loses it, and
  // nobody opens it again (nor another pseudo-terminal that takes its number).
  void DropPty();
  // A new pseudo-terminal behind the same name; the old one closes once the name
  // points to the new one.
  bool RenewPty();

  // TCP on 127.0.0.1, ephemeral port.
  bool StartTcp();
  uint16_t TcpPort() const;
  size_t TcpConnections() const;   // accepted so far

  void Stop();   // every transport; threads joined

  // Each valid request takes the next scripted response, else the responder's
  // answer, else the default. The responder runs on the serving thread under
  // the simulator's lock: it must not call back into the simulator.
  using Responder = std::function<std::optional<SimResponse>(uint8_t cmd, const std::string& data)>;
  void Script(SimResponse response, size_t times = 1);
  // Drops what the device still has to do on every link (waits, bytes, a drip of SYNs):
  // a request that comes after this call is answered at once.
  void Hush();
  void SetDefault(SimResponse response);
  void SetResponder(Responder responder);

  std::vector<SimReceived> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  void ClearRequests();
  // When the last flood ended.
  std::optional<std::chrono::steady_clock::time_point> FloodEnd() const;
  bool WaitForFloodEnd(std::chrono::milliseconds timeout) const;

  class Loop;   // one serving thread

 private:
  friend class Loop;
  SimResponse OnRequest(const std::string& frame);
  void OnAccepted();
  void OnFloodEnded();
  bool OpenPty();     // a new pseudo-terminal, the name pointed to it
  void ClosePty();   // the loop (with the master) and our slave; the name stays

  mutable std::mutex mutex_;
  mutable std::condition_variable requestArrived_;
  std::deque<SimResponse> script_;
  SimResponse default_ = SimResponse::Echo();
  Responder responder_;
  std::vector<SimReceived> requests_;
  size_t tcpConnections_ = 0;
  std::optional<std::chrono::steady_clock::time_point> floodEnd_;

  // Owned by the thread that starts and stops transports (the test).
  std::string ptyDir_, ptyLink_;
  int ptySlave_ = -1;
  std::unique_ptr<Loop> ptyLoop_;
  std::unique_ptr<Loop> tcpLoop_;
  uint16_t tcpPort_ = 0;
};

}  // namespace peers
