/*
 * Writes a firmware image through a bootloader in one pass: open the image and the port, connect,
 * erase, write frame by frame, then read back and compare. Run does this work and returns an
 * Ending at the first failure or noticed stop request. UploadThreadProc closes the image and the
 * port and turns that Ending into the last status text and the handshake flags. UploadWorker puts
 * the call on a thread of its own; the two sides share only the atomic handshake and the status
 * sink.
 */
#include "UploadWorker.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "BootPort.h"
#include "BootloaderClient.h"
#include "ImageFile.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWriteFrame = 256;
constexpr uint32_t kVerifyFrame = 250;
constexpr uint32_t kFastVerifyLength = 0x8000;

bool IsSlowFlashProduct(uint16_t id) { return id == 0x411 || id == 0x413 || id == 0x419; }

std::string At(const char* before, uint32_t offset, const char* after = "") {
  return before + std::to_string(offset) + after;
}

// How a run ended. Ready and cancel carry no text of their own.
struct Ending {
  enum Kind { Ready, Error, Cancel } kind;
  std::string text;
};

Ending ErrorEnd(std::string text) { return {Ending::Error, std::move(text)}; }

// Before a frame is sent again: let a late answer to the failed one arrive and drop it.
void Recover(BootloaderClient& client) {
  uint8_t stray;
  std::this_thread::sleep_for(5ms);
  client.DrainByte(stray);
  std::this_thread::sleep_for(5ms);
  client.DrainByte(stray);
}

// Leaves the port and the image open on every return; the caller closes them, whichever way the
// run ends.
Ending Run(const UploadParams& params, const UploadHandshake& handshake, UploadStatusSink& status,
           CBootPort& port, ImageFile& image) {
  const std::string imageError = "Can't open image " + params.imagePath + " !!!";
  if (!image.Open(params.imagePath)) return ErrorEnd(imageError);
  if (port.Open(params.portName, params.baudRate, params.byteSize, params.parity, params.stopBits) != 0)
    return ErrorEnd("Can't open " + params.portName + " port !!!");
  BootloaderClient client(port);
  if (!client.Connect()) return ErrorEnd("Can't enter in loader mode !!!");
  const uint32_t size = image.Size();

  status.SetStatus("Erase chip!");
  int8_t erased = client.CmdEraseAll();
  // Only -1 leads to removing the read protection and one more erase; any other result but 1 ends
  // the run.
  if (erased == -1) {
    status.SetStatus("Remove read protection !!!");
    std::this_thread::sleep_for(5ms);
    if (!client.CmdUnprotect()) return ErrorEnd("Can't remove read protection !!!");
    status.SetStatus("Erase chip!");
    erased = client.CmdEraseAll();
  }
  if (erased != 1) return ErrorEnd("Can't erase chip !!!");

  const bool slowFlash = IsSlowFlashProduct(client.Info().productId);
  client.SetSlowFlash(slowFlash);

  uint32_t writtenEnd = 0;
  uint8_t frame[kWriteFrame];
  for (uint32_t offset = 0; offset < size; offset += kWriteFrame) {
    const uint32_t length = std::min(kWriteFrame, size - offset);
    const bool last = offset + length == size;
    if (!image.ReadAt(offset, frame, length)) return ErrorEnd(imageError);
    // The chip has just been erased, so a frame of nothing but 0xFF is already in place and needs
    // no write.
    const bool blank = std::all_of(frame, frame + length, [](uint8_t b) { return b == 0xFF; });
    if (!blank) {
      // Bootloaders program whole words: complete the tail with the erased value,
      // which leaves the flash as the image has it.
      const uint32_t padded = (length + 3) & ~3u;
      // A tail of 10 bytes is sent as (10 + 3) & ~3 = 12. The fill cannot pass the end of the
      // buffer, because kWriteFrame is itself a multiple of four.
      std::fill(frame + length, frame + padded, 0xFF);
      if (!client.CmdWriteMemory(offset, frame, padded)) {
        Recover(client);
        if (!client.CmdWriteMemory(offset, frame, padded)) return ErrorEnd(At("Write error at ", offset, " !!!"));
      }
      writtenEnd = offset + length;
    }
    // A stop is looked for after each frame but the last of either loop, so one that comes during
    // the final verify frame still ends as Ready.
    if (!last) {
      status.SetStatus(At("Write at address ", offset));
      if (!handshake.uploadRunning) return {Ending::Cancel, {}};
    } else if (!blank) {
      status.SetStatus(At("Write at address ", offset));
    }
  }

  // Slow-flash products are verified up to the end of the last frame that was not blank; the
  // others over the first 32768 bytes at most, so a 100000-byte image is compared only in part.
  const uint32_t verifyLength = slowFlash ? writtenEnd : std::min(kFastVerifyLength, size);
  uint8_t expected[kVerifyFrame];
  uint8_t readBack[kVerifyFrame];
  for (uint32_t offset = 0; offset < verifyLength; offset += kVerifyFrame) {
    const uint32_t length = std::min(kVerifyFrame, verifyLength - offset);
    const bool last = offset + length == verifyLength;
    if (!image.ReadAt(offset, expected, length)) return ErrorEnd(imageError);
    // The count must fit in one byte: 250 does, while a frame of 256 would turn into 0.
    const auto count = static_cast<uint8_t>(length);
    if (!client.CmdReadMemory(offset, readBack, count)) {
      Recover(client);
      if (!client.CmdReadMemory(offset, readBack, count)) return ErrorEnd(At("Read error at ", offset, " !!!"));
    }
    if (!std::equal(expected, expected + length, readBack)) return ErrorEnd(At("Verify error at ", offset, " !!!"));
    if (!last) {
      status.SetStatus(At("Verify at address ", offset));
      if (!handshake.uploadRunning) return {Ending::Cancel, {}};
    }
  }
  return {Ending::Ready, {}};
}

}  // namespace

void UploadStatusText::SetStatus(const std::string& text) {
  std::lock_guard lock(lock_);
  text_ = text;
}

std::string UploadStatusText::Get() const {
  std::lock_guard lock(lock_);
  return text_;
}

void UploadThreadProc(const UploadParams& params, UploadHandshake& handshake, UploadStatusSink& status) {
  CBootPort port;
  ImageFile image;
  const Ending ending = Run(params, handshake, status, port, image);
  if (ending.kind == Ending::Ready) status.SetStatus("Ready");
  image.Close();
  port.Close();
  if (ending.kind == Ending::Error) status.SetStatus(ending.text);
  if (ending.kind != Ending::Ready) handshake.uploadRunning = false;
  handshake.uploadDone = true;
}

UploadWorker::~UploadWorker() {
  Break();
  Join();
}

bool UploadWorker::Start(const UploadParams& params, UploadStatusSink& status,
                         std::function<void()> onEnd) {
  if (thread_.joinable()) return false;
  handshake_.Begin();
  try {
    // The parameters are copied into the thread, but the sink is held by reference and must
    // outlive it.
    thread_ = std::thread([this, params, &status, onEnd = std::move(onEnd)] {
      UploadThreadProc(params, handshake_, status);
      if (onEnd) onEnd();
    });
  } catch (const std::system_error&) {
    // Undoes Begin, so that nobody waits on Done() for a worker that never ran.
    handshake_.uploadRunning = false;
    handshake_.uploadDone = true;
    return false;
  }
  return true;
}

void UploadWorker::Break() { handshake_.uploadRunning = false; }

void UploadWorker::Join() {
  // A thread cannot join itself, so a call from onEnd returns without waiting.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}
