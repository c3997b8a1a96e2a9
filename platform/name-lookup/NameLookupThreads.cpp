#include "platform/NameLookupThreads.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform::name_lookup {
namespace {

enum class State : int {
  Free,
  Running,   // its caller waits for it
  GivenUp,   // its caller went; the lookup's thread lets the slot go when it ends
  Answered,  // the answer waits for its caller
};

struct Slot {
  State state;
  int wake;  // the waiting caller's eventfd; -1 once nobody waits
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  addrinfo hints;
  int result;
  addrinfo* list;
};

// Plain static data, built before any code runs and never torn down: a lookup's thread may
// still write it while the process exits.
struct Table {
  pthread_mutex_t mutex;
  Slot slots[kMaxLookups];
};
Table g_table = {PTHREAD_MUTEX_INITIALIZER, {}};
static_assert(std::is_trivially_destructible_v<Table>);

std::atomic<void (*)()> g_answeredHook{nullptr};

class Locked {
 public:
  Locked() { pthread_mutex_lock(&g_table.mutex); }
  ~Locked() { Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  void Unlock() {
    if (held_) pthread_mutex_unlock(&g_table.mutex);
    held_ = false;
  }

 private:
  bool held_ = true;
};

void* Run(void* argument) {
  Slot& slot = *static_cast<Slot*>(argument);
  pthread_setname_np(pthread_self(), "name lookup");
  addrinfo* list = nullptr;
  const int result = getaddrinfo(slot.host, slot.service[0] != '\0' ? slot.service : nullptr, &slot.hints, &list);
  if (void (*hook)() = g_answeredHook.load()) hook();

  Locked lock;
  if (slot.state == State::GivenUp) {
    slot.state = State::Free;
    lock.Unlock();
    if (list != nullptr) freeaddrinfo(list);
    return nullptr;
  }
  slot.result = result;
  slot.list = list;
  slot.state = State::Answered;
  // Under the lock: a caller that gives up closes its eventfd only under it.
  const uint64_t one = 1;
  (void)!write(slot.wake, &one, sizeof one);
  return nullptr;
}

// Detached: nothing waits for a lookup. It takes no signal, whose handler might belong to
// a library unloaded since.
bool StartThread(Slot& slot) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &Run, &slot);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attributes);
  return started == 0;
}

// A forked child has none of its parent's lookup threads, nor their callers: it starts
// with every slot free.
void BeforeFork() { pthread_mutex_lock(&g_table.mutex); }
void AfterForkInParent() { pthread_mutex_unlock(&g_table.mutex); }
void AfterForkInChild() {
  for (Slot& slot : g_table.slots) {
    if (slot.state == State::Running || slot.state == State::Answered) close(slot.wake);
    if (slot.state == State::Answered && slot.list != nullptr) freeaddrinfo(slot.list);
    slot.list = nullptr;
    slot.wake = -1;
    slot.state = State::Free;
  }
  pthread_mutex_unlock(&g_table.mutex);
}

[[gnu::constructor]] void WatchForks() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

// Whether text fits a buffer of size bytes, its terminator included.
bool Fits(const char* text, size_t size) { return strnlen(text, size) < size; }

}  // namespace

int LookUp(const char* host, const char* service, int type, int protocol, int abortFd, addrinfo** list) {
  if (list == nullptr) return EAI_SYSTEM;
  *list = nullptr;
  if (host == nullptr) return EAI_NONAME;
  if (service == nullptr) service = "";
  if (!Fits(host, sizeof Slot::host) || !Fits(service, sizeof Slot::service)) return EAI_NONAME;

  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return EAI_AGAIN;
  Slot* slot = nullptr;
  {
    Locked lock;
    for (Slot& candidate : g_table.slots) {
      if (candidate.state == State::Free) {
        slot = &candidate;
        break;
      }
    }
    if (slot != nullptr) {
      std::strcpy(slot->host, host);
      std::strcpy(slot->service, service);
      slot->hints = addrinfo{};
      slot->hints.ai_family = AF_UNSPEC;
      slot->hints.ai_socktype = type;
      slot->hints.ai_protocol = protocol;
      slot->result = EAI_INPROGRESS;
      slot->list = nullptr;
      slot->wake = wake;
      slot->state = State::Running;
    }
  }
  if (slot == nullptr) {
    close(wake);
    return EAI_AGAIN;
  }
  if (!StartThread(*slot)) {
    {
      Locked lock;
      slot->wake = -1;
      slot->state = State::Free;
    }
    close(wake);
    return EAI_AGAIN;
  }

  // The answer's own event and the caller's abort: no time-out, so no wait ends early.
  pollfd events[2] = {{wake, POLLIN, 0}, {abortFd, POLLIN, 0}};
  int ready = 0;
  do {
    ready = poll(events, abortFd >= 0 ? 2 : 1, -1);
  } while (ready < 0 && (errno == EINTR || errno == EAGAIN));
  const int pollError = ready < 0 ? errno : 0;
  const bool aborted = ready < 0 || (abortFd >= 0 && events[1].revents != 0);

  int result = EAI_CANCELED;
  addrinfo* unwanted = nullptr;
  {
    Locked lock;
    if (slot->state == State::Answered) {
      if (aborted) {
        unwanted = slot->list;
      } else {
        result = slot->result;
        *list = slot->list;
      }
      slot->list = nullptr;
      slot->state = State::Free;
    } else {
      slot->state = State::GivenUp;
    }
    slot->wake = -1;
  }
  close(wake);
  if (unwanted != nullptr) freeaddrinfo(unwanted);
  if (pollError != 0) {
    errno = pollError;
    return EAI_SYSTEM;
  }
  return result;
}

size_t Running() {
  Locked lock;
  size_t running = 0;
  for (const Slot& slot : g_table.slots) running += slot.state != State::Free ? 1 : 0;
  return running;
}

void SetAnsweredHook(void (*hook)()) { g_answeredHook = hook; }

}  // namespace platform::name_lookup
