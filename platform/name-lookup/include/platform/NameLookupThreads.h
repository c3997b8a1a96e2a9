#pragma once
// Name lookups on threads of their own, in a library that is never unloaded (linked with
// -z nodelete). A lookup cannot be cut short, and one given up runs on until the resolver
// answers or gives up; its thread runs only code of this library and writes only into this
// library's static storage, so nothing an unload frees or a caller's stack once held. The
// bound on lookups under way holds for the process, across loads of the library that uses
// it, and a forked child starts with none.

#include <netdb.h>

#include <cstddef>

#define ZEL_NAME_LOOKUP_API __attribute__((visibility("default")))

namespace platform::name_lookup {

// At most this many lookups run at once, those given up that still run among them.
inline constexpr size_t kMaxLookups = 4;

// Looks host up (getaddrinfo with any address family, the socket type and protocol, no
// flags) on a thread of its own and waits for its answer or for abortFd (when >= 0) to
// become readable, whichever comes first; nothing else ends the wait. Returns getaddrinfo's
// result, with *list to be released with freeaddrinfo; EAI_CANCELED when abortFd came
// first; EAI_AGAIN at once when kMaxLookups run or no thread can be started; EAI_NONAME for
// a host or service too long to be a name.
ZEL_NAME_LOOKUP_API int LookUp(const char* host, const char* service, int type, int protocol, int abortFd,
                               addrinfo** list);

// How many lookups run now, given up or not.
ZEL_NAME_LOOKUP_API size_t Running();

// Tests only: called on a lookup's thread once the resolver has answered, before the answer
// is handed over or, for a lookup given up, let go of. Null: none.
ZEL_NAME_LOOKUP_API void SetAnsweredHook(void (*hook)());

}  // namespace platform::name_lookup
