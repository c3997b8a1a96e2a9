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

// The progress dialog's stop handshake with its worker. The dialog begins it
// before the worker exists, so that a dialog closed at any moment after that
// waits for the worker.
struct UploadHandshake {
  // Set while the worker may go on; cleared by the dialog to stop it (the
  // worker stops after its current write or verify frame) and by the worker at
  // an error or cancel end. Stays set after "Ready" until the dialog clears it.
  std::atomic<bool> uploadRunning{false};
  // The worker has ended (true before any start); set as the worker's very
  // last access to anything of the dialog's.
  std::atomic<bool> uploadDone{true};

  void Begin() {
    uploadRunning = true;
    uploadDone = false;
  }
};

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

// One whole upload on the calling thread, on a begun handshake; sets
// uploadDone at every end.
void UploadThreadProc(const UploadParams& params, UploadHandshake& handshake, UploadStatusSink& status);

// Runs UploadThreadProc on a thread of its own. The destructor stops and joins.
class UploadWorker {
 public:
  UploadWorker() = default;
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Begins the handshake and starts the thread. `onEnd`, when given, runs on
  // the worker thread right after uploadDone is set
  // (post to the UI thread from there; do not wait on it). False when a
  // worker of this object has not been joined yet or no thread can start.
  bool Start(const UploadParams& params, UploadStatusSink& status,
             std::function<void()> onEnd = {});
  // Asks the worker to stop after its current frame; returns at once.
  void Break();
  bool Running() const { return handshake_.uploadRunning; }
  bool Done() const { return handshake_.uploadDone; }
  // Waits for the thread to end (at once when it has).
  void Join();

 private:
  UploadHandshake handshake_;
  std::thread thread_;
};
