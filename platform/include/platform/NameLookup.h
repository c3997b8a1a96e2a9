#pragma once
// Name lookups that the caller can give up. A lookup cannot be cut short: one given up
// runs on until the resolver answers or gives up (its own time-out, up to half a minute).
// It runs in the C library's own lookup threads, which nothing here waits for or joins:
// not a close, not the unload of this library, not the process's exit.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Socket.h"

namespace platform {

// At most this many lookups run at once, those given up that still run among them; a name
// past the bound gets EAI_AGAIN at once.
inline constexpr size_t kMaxNameLookups = 4;

// ResolveAddresses that the caller can give up: a host in numeric form is resolved at
// once; a name is looked up in the background while the caller waits for the result,
// looking at abort every few milliseconds. When abort comes first (or was signalled
// already) the result is EAI_CANCELED and the caller goes on at once.
int ResolveAddressesUnlessAborted(const std::string& host, const std::string& service, int type,
                                  int protocol, std::vector<SocketAddress>& out,
                                  const WakeEvent& abort);

// Lets go of the given-up lookups that have ended; returns how many lookups still run,
// given up or not.
size_t ReapNameLookups();

}  // namespace platform
