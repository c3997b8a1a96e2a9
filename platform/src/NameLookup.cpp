#include "platform/NameLookup.h"

#include <netdb.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/NeverDestroyed.h"

#if defined(__SANITIZE_THREAD__)
#define ZEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_THREAD_SANITIZER 1
#endif
#endif

#if defined(ZEL_THREAD_SANITIZER)
#include <condition_variable>
#include <system_error>
#include <thread>
#endif

namespace platform {
namespace {

using namespace std::chrono_literals;

// How often a waiting caller looks at its abort: nothing can wake the lookup's wait.
constexpr auto kAbortCheck = 10ms;

#if !defined(ZEL_THREAD_SANITIZER)

// One lookup handed to the C library's asynchronous resolver. The library may write the
// block until it no longer lists the lookup (ended, or taken back before it ran), so the
// block is freed only then.
class Lookup {
 public:
  Lookup(const std::string& host, const std::string& service, int type, int protocol)
      : host_(host), service_(service) {
    hints_.ai_family = AF_UNSPEC;
    hints_.ai_socktype = type;
    hints_.ai_protocol = protocol;
    request_.ar_name = host_.c_str();
    request_.ar_service = service_.empty() ? nullptr : service_.c_str();
    request_.ar_request = &hints_;
  }
  ~Lookup() {
    if (request_.ar_result != nullptr) freeaddrinfo(request_.ar_result);
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // 0, or the C library's error when it could not take the lookup.
  int Begin() {
    gaicb* list[] = {&request_};
    return getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  }
  bool Ended() { return gai_error(&request_) != EAI_INPROGRESS; }
  // Returns once the lookup has ended, or after about slice.
  void Wait(std::chrono::milliseconds slice) {
    const gaicb* list[] = {&request_};
    const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(slice).count())};
    gai_suspend(list, 1, &wait);
  }
  // Whether the C library is done with the block: the lookup ended and left its list, or
  // was taken off it before it ran.
  bool TakeBack() { return gai_cancel(&request_) != EAI_NOTCANCELED; }
  // Once Ended: getaddrinfo's result and its list.
  int Result() { return gai_error(&request_); }
  const addrinfo* Addresses() const { return request_.ar_result; }

 private:
  const std::string host_;
  const std::string service_;
  addrinfo hints_{};
  gaicb request_{};
};

#else

// Under ThreadSanitizer: the sanitizer cannot follow the threads that the C library
// starts for its asynchronous resolver (its first allocation there faults), so the
// lookup runs on a detached thread of ours instead. Such builds are never unloaded
// while a lookup runs.
class Lookup {
 public:
  Lookup(const std::string& host, const std::string& service, int type, int protocol)
      : shared_(std::make_shared<Shared>()) {
    shared_->host = host;
    shared_->service = service;
    shared_->hints.ai_family = AF_UNSPEC;
    shared_->hints.ai_socktype = type;
    shared_->hints.ai_protocol = protocol;
  }

  int Begin() {
    try {
      std::thread([shared = shared_] {
        addrinfo* list = nullptr;
        const int result = getaddrinfo(shared->host.c_str(),
                                       shared->service.empty() ? nullptr : shared->service.c_str(),
                                       &shared->hints, &list);
        std::lock_guard lock(shared->mutex);
        shared->list = list;
        shared->result = result;
        shared->ended = true;
        shared->endedCv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return EAI_AGAIN;
    }
    return 0;
  }
  bool Ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
  }
  void Wait(std::chrono::milliseconds slice) {
    std::unique_lock lock(shared_->mutex);
    shared_->endedCv.wait_for(lock, slice, [&] { return shared_->ended; });
  }
  // The thread holds what it writes, so this only keeps the count of lookups that run.
  bool TakeBack() { return Ended(); }
  int Result() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->result;
  }
  const addrinfo* Addresses() const { return shared_->list; }

 private:
  struct Shared {
    ~Shared() {
      if (list != nullptr) freeaddrinfo(list);
    }
    std::string host;
    std::string service;
    addrinfo hints{};
    std::mutex mutex;
    std::condition_variable endedCv;
    bool ended = false;
    int result = EAI_INPROGRESS;
    addrinfo* list = nullptr;
  };
  std::shared_ptr<Shared> shared_;
};

#endif

// The lookups under way: those whose callers wait, and those left to the C library after
// their callers gave up. Never destroyed and holding no destructor of its own, so that
// neither an unload nor the exit, nor a caller woken by them, meets it torn down.
class LookupSlots {
 public:
  static LookupSlots& Get() {
    static NeverDestroyed<LookupSlots> slots;
    return slots.Get();
  }

  // A slot for one more lookup; false when kMaxNameLookups run.
  bool Reserve() {
    std::lock_guard lock(mutex_);
    ReapLocked();
    if (waiting_ + LeftLocked() >= kMaxNameLookups) return false;
    ++waiting_;
    return true;
  }
  // The caller is done with its lookup: freed when the C library is done with it too,
  // else kept in the caller's slot until a later reap finds it ended.
  void Leave(std::unique_ptr<Lookup> lookup) {
    std::lock_guard lock(mutex_);
    --waiting_;
    if (lookup->TakeBack()) return;
    for (Lookup*& slot : left_) {
      if (slot == nullptr) {
        slot = lookup.release();
        return;
      }
    }
    // Never met (the reservation kept a slot); were it, the block must outlive the lookup.
    static_cast<void>(lookup.release());
  }
  void Release() {
    std::lock_guard lock(mutex_);
    --waiting_;
  }
  size_t Reap() {
    std::lock_guard lock(mutex_);
    ReapLocked();
    return waiting_ + LeftLocked();
  }

 private:
  void ReapLocked() {
    for (Lookup*& slot : left_) {
      if (slot != nullptr && slot->TakeBack()) {
        delete slot;
        slot = nullptr;
      }
    }
  }
  size_t LeftLocked() const {
    size_t count = 0;
    for (const Lookup* slot : left_) count += slot != nullptr ? 1 : 0;
    return count;
  }

  std::mutex mutex_;
  size_t waiting_ = 0;
  Lookup* left_[kMaxNameLookups] = {};
};

static_assert(std::is_trivially_destructible_v<NeverDestroyed<LookupSlots>>);

}  // namespace

int ResolveAddressesUnlessAborted(const std::string& host, const std::string& service, int type,
                                  int protocol, std::vector<SocketAddress>& out,
                                  const WakeEvent& abort) {
  // An address in numeric form needs no name server.
  const int numeric = ResolveAddresses(host, service, type, protocol, out, AI_NUMERICHOST);
  if (numeric != EAI_NONAME) return numeric;
  if (abort.IsSignalled()) return EAI_CANCELED;

  LookupSlots& slots = LookupSlots::Get();
  if (!slots.Reserve()) return EAI_AGAIN;
  std::unique_ptr<Lookup> lookup;
  try {
    lookup = std::make_unique<Lookup>(host, service, type, protocol);
  } catch (const std::bad_alloc&) {
    slots.Release();
    return EAI_MEMORY;
  }
  if (const int refused = lookup->Begin(); refused != 0) {
    slots.Release();  // never taken: the C library holds nothing of it
    return refused;
  }

  while (!lookup->Ended()) {
    if (abort.IsSignalled()) {
      slots.Leave(std::move(lookup));
      return EAI_CANCELED;
    }
    lookup->Wait(kAbortCheck);
  }
  const int result = lookup->Result();
  if (result == 0) CopyAddresses(lookup->Addresses(), out);
  slots.Leave(std::move(lookup));
  return result;
}

size_t ReapNameLookups() { return LookupSlots::Get().Reap(); }

}  // namespace platform
