#pragma once
// The upload worker: writes a raw firmware image (byte n at flash address
// 0x08000000 + n) through the bootloader and verifies it, reporting each step
// as a status text. It never waits on the user-interface thread: the status
// goes to a sink that only has to store it under a lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Set while the worker may go on; cleared by the dialog to stop it (the worker
// stops after its current write or verify frame) and by the worker at an error
// or cancel end. Stays set after "Ready" until the dialog clears it.
extern std::atomic<bool> g_bUploadRunning;
// The worker has ended (true at program start); set as the worker's very last
// access to anything of the dialog's.
extern std::atomic<bool> g_bUploadDone;

// What the main dialog hands to the progress dialog for one upload.
struct UploadParams {
  std::string imagePath;
  std::string portName;
  uint32_t baudRate = 115200;
  uint16_t byteSize = 8;
  uint16_t parity = 2;    // even
  uint16_t stopBits = 2;  // two
};

// Where the worker puts its status text ("Erase chip!", "Write at address 256",
// "Ready", ...). Called on the worker thread; must not block on the UI thread.
class UploadStatusSink {
 public:
  virtual ~UploadStatusSink() = default;
  virtual void SetStatus(const std::string& text) = 0;
};

// A status text under a lock: the worker replaces it, the dialog copies it.
class UploadStatusText : public UploadStatusSink {
 public:
  void SetStatus(const std::string& text) override;
  std::string Get() const;

 private:
  mutable std::mutex lock_;
  std::string text_;
};

// One whole upload on the calling thread. Expects g_bUploadRunning set and
// g_bUploadDone clear (UploadWorker::Start does that); sets g_bUploadDone at
// every end.
void UploadThreadProc(const UploadParams& params, UploadStatusSink& status);

// Runs UploadThreadProc on a thread of its own. The destructor stops and joins.
class UploadWorker {
 public:
  UploadWorker() = default;
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Sets g_bUploadRunning, clears g_bUploadDone, starts the thread. `onEnd`,
  // when given, runs on the worker thread right after g_bUploadDone is set
  // (post to the UI thread from there; do not wait on it). False when a
  // worker of this object has not been joined yet or no thread can start.
  bool Start(const UploadParams& params, UploadStatusSink& status,
             std::function<void()> onEnd = {});
  // Asks the worker to stop after its current frame; returns at once.
  void Break();
  bool Done() const { return g_bUploadDone; }
  // Waits for the thread to end (at once when it has).
  void Join();

 private:
  std::thread thread_;
};
