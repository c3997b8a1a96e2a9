#pragma once
// Name lookups that the caller can give up. A lookup cannot be cut short: one given up
// runs on until the resolver answers or gives up (its own time-out, up to half a minute).
// It runs on a thread of the name-lookup library (NameLookupThreads.h), which is never
// unloaded and which nothing waits for or joins: not a close, not the unload of this
// library, not the process's exit.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/NameLookupThreads.h"
#include "platform/Socket.h"

namespace platform {

// At most this many lookups run at once in the process, those given up that still run
// among them; a name past the bound gets EAI_AGAIN at once.
inline constexpr size_t kMaxNameLookups = name_lookup::kMaxLookups;

// ResolveAddresses that the caller can give up: a host in numeric form is resolved at
// once; a name is looked up in the background while the caller waits for the result or
// for abort, whichever comes first. When abort comes first (or was signalled already) the
// result is EAI_CANCELED and the caller goes on at once.
int ResolveAddressesUnlessAborted(const std::string& host, const std::string& service, int type,
                                  int protocol, std::vector<SocketAddress>& out,
                                  const WakeEvent& abort);

// How many lookups run now, given up or not.
size_t RunningNameLookups();

}  // namespace platform
