#include "LibraryCalls.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "platform/NeverDestroyed.h"

namespace {

// A thread that has dropped its count still runs the last instructions of the export,
// which a dlclose would unmap under it: a preemption can hold it there for as long as the
// machine is busy. It is out once it has slept since (those instructions never sleep),
// run this long on the processor since, or ended. A signal handler that runs on it
// exactly there and sleeps or runs that long is the one case this misjudges.
constexpr long kLeftAfterCpuNs = 1000000;
constexpr std::chrono::microseconds kLookAgain{200};
// From this many on, the threads that have ended are forgotten.
constexpr size_t kLeaversKept = 64;

// A thread that has left a call (or been refused one): its processor clock, and that
// clock when it left.
struct Leaver {
  clockid_t clock;
  long cpuNs;
};

struct Calls {
  std::mutex mutex;
  std::condition_variable left;
  size_t underWay = 0;
  bool refused = false;
  bool waited = false;  // the unload no longer looks at leavers
  std::map<pid_t, Leaver> leavers;
  size_t pruneAt = kLeaversKept;
};

// Never destroyed: a call may still leave after the library's other objects are gone.
Calls& State() {
  static platform::NeverDestroyed<Calls> calls;
  return calls.Get();
}

// The state letter of a thread of this process ('R' running or runnable, 'S' asleep,
// 'D' in the kernel uninterruptibly, ...), or 0 when it has ended.
char ThreadState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[512];
  const ssize_t got = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (got <= 0) return 0;
  line[got] = '\0';
  // The name in parentheses may hold anything: the state follows the last ')'.
  const char* end = nullptr;
  for (const char* p = line; *p != '\0'; ++p) {
    if (*p == ')') end = p;
  }
  if (end == nullptr || end[1] != ' ') return 0;
  return end[2] == 'Z' || end[2] == 'X' ? 0 : end[2];
}

long CpuNs(clockid_t clock, bool& ended) {
  timespec now{};
  ended = ::clock_gettime(clock, &now) != 0;
  return ended ? 0 : now.tv_sec * 1000000000L + now.tv_nsec;
}

// Under the lock: the calling thread is about to run the export's last instructions.
void NoteLeaver(Calls& calls) {
  if (calls.waited) return;
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
  bool ended = false;
  const long cpu = CpuNs(clock, ended);
  if (calls.leavers.size() >= calls.pruneAt) {
    for (auto it = calls.leavers.begin(); it != calls.leavers.end();) {
      it = ThreadState(it->first) == 0 ? calls.leavers.erase(it) : std::next(it);
    }
    calls.pruneAt = std::max(kLeaversKept, 2 * calls.leavers.size());
  }
  calls.leavers[::gettid()] = Leaver{clock, cpu};
}

bool Enter() {
  Calls& calls = State();
  std::lock_guard lock(calls.mutex);
  if (calls.refused) {
    NoteLeaver(calls);
    return false;
  }
  ++calls.underWay;
  return true;
}

}  // namespace

LibraryCall::LibraryCall() : entered_(Enter()) {}

LibraryCall::~LibraryCall() {
  if (!entered_) return;
  Calls& calls = State();
  std::lock_guard lock(calls.mutex);
  NoteLeaver(calls);
  // Under the lock: the unload goes on only once this call has let go of it.
  if (--calls.underWay == 0) calls.left.notify_all();
}

void RefuseLibraryCalls() {
  Calls& calls = State();
  std::lock_guard lock(calls.mutex);
  calls.refused = true;
}

bool WaitForLibraryCalls(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Calls& calls = State();
  std::unique_lock lock(calls.mutex);
  const bool left = calls.left.wait_until(lock, deadline, [&] { return calls.underWay == 0; });
  // Taken out in any case: nothing of it may stay behind in a library that is unmapped.
  std::map<pid_t, Leaver> leaving;
  leaving.swap(calls.leavers);
  calls.waited = true;
  if (!left) return false;
  // No call counts any more, and none can begin: what is left to wait for is each
  // leaving thread's way out of the export.
  leaving.erase(::gettid());
  lock.unlock();
  for (;;) {
    for (auto it = leaving.begin(); it != leaving.end();) {
      bool ended = false;
      const long cpu = CpuNs(it->second.clock, ended);
      const char state = ended ? 0 : ThreadState(it->first);
      const bool out = state == 0 || state == 'S' || cpu - it->second.cpuNs >= kLeftAfterCpuNs;
      it = out ? leaving.erase(it) : std::next(it);
    }
    if (leaving.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
}
