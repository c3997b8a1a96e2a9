/*
 * Resolves a host in two steps: a numeric parse on the caller's thread, then, for a name, a
 * background lookup that abort can end.
 */
#include "platform/NameLookup.h"

#include <netdb.h>

#include <memory>

namespace platform {

int ResolveAddressesUnlessAborted(const std::string& host, const std::string& service, int type,
                                  int protocol, std::vector<SocketAddress>& out,
                                  const WakeEvent& abort) {
  // An address in numeric form needs no name server.
  const int numeric = ResolveAddresses(host, service, type, protocol, out, AI_NUMERICHOST);
  // EAI_NONAME here means that the host is not numeric; success or another error is final.
  if (numeric != EAI_NONAME) return numeric;
  if (abort.IsSignalled()) return EAI_CANCELED;

  addrinfo* found = nullptr;
  const int result = name_lookup::LookUp(host.c_str(), service.empty() ? nullptr : service.c_str(), type,
                                         protocol, abort.Fd(), &found);
  // Frees the list even if copying throws; a null one is skipped.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  if (result == 0) CopyAddresses(list.get(), out);
  return result;
}

size_t RunningNameLookups() { return name_lookup::Running(); }

}  // namespace platform
