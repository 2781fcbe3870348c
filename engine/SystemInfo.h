#pragma once
// Facts about the device the engine can supply by itself.
#include <cstdint>

namespace engine {

class SystemInfo {
 public:
  /// The device's memory in bytes; -1 when unknown.
  static std::int64_t systemMemoryBytes();
  /// Memory this process holds (resident), in bytes; -1 when unknown.
  static std::int64_t processMemoryBytes();
};

}  // namespace engine
