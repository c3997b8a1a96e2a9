#pragma once
// What the TCP client tests share: the loopback peers and test helpers, and a
// byte pattern.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../support/Loopback.h"
#include "../../support/TestSupport.h"

namespace clientsock_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace test_support;

inline std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + i / 253);
  return v;
}

}  // namespace clientsock_test
