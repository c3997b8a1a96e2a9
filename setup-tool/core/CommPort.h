#pragma once
// The direct link's port: one process-wide serial line, its reader thread and
// the queue of received units that the reader fills and the sender takes.
// OpenPort and ClosePort belong to the user-interface thread; the reader
// meets it only in g_rcvQueue, g_rcvEvent and the two flags.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <string_view>

#include "RcvBlock.h"
#include "platform/EventGroup.h"
#include "platform/SerialLine.h"

// Received units, newest at the head. The sender only ever uses the newest,
// so taking it drops the older ones, and a full queue loses its oldest.
class RcvQueue {
 public:
  static constexpr size_t kMaxBlocks = 32;

  void PushFront(const RCVBLOCK& block);
  bool TakeHead(RCVBLOCK& out);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::list<RCVBLOCK> blocks_;
};

inline constexpr uint32_t kRcvEventBit = 1u << 0;  // auto-reset

extern RcvQueue g_rcvQueue;
extern platform::EventGroup g_rcvEvent;
extern platform::SerialLine g_hComPort;
extern std::atomic<bool> g_bComOpen;           // clearing it tells the reader to end
extern std::atomic<bool> g_bComReaderRunning;  // set by the reader while it runs

// 0 (also when open already), SERIAL_ERR_LINE_PARAMS, SERIAL_ERR_NO_THREAD or
// the negative system error of the device open. dataBits 5..8; parity 0 none,
// 1 odd, 2 even, 3 mark, 4 space; stopBits 0 one, 1 one and a half, 2 two. DTR
// is raised while the port is open.
int32_t OpenPort(std::string_view portName, int32_t baud, uint16_t dataBits, uint16_t parity,
                 uint16_t stopBits);
// Stops and joins the reader, lowers DTR, purges and closes. Always 0.
uint32_t ClosePort();
// Queues the frame for sending; nothing is written while the port is closed.
void WritePort(std::span<const uint8_t> frame);

// The reader: assembles frames until the port closes or the line goes away.
void CommReceiveThreadProc();
