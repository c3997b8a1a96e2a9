#pragma once
// What the bootloader client needs of its line: sends that queue bytes and
// return, the received bytes waiting for it (it alone takes them), a wait for
// them, and the device's time. The loader's serial port is one such line;
// tests script another.

#include <chrono>
#include <cstddef>
#include <cstdint>

class BootLink {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~BootLink() = default;

  // Queues the bytes (copied) in order and returns; nothing while not open.
  virtual void Send(const uint8_t* bytes, size_t count) = 0;
  // Until `count` received bytes wait; false when the deadline passes first.
  virtual bool WaitForCount(int count, Clock::time_point deadline) = 0;
  // Takes min(n, waiting) received bytes, oldest first; returns how many.
  virtual int Read(uint8_t* destination, int n) = 0;
  // Gives the device its time.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
};
