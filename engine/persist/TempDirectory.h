#pragma once
// A scratch directory of its own under $TMPDIR (else /tmp), removed with everything in it when
// the object goes. The persistence tests and benchmarks point the persistent data path at one.
#include <filesystem>
#include <string_view>

namespace engine::persist {

class TempDirectory {
 public:
  explicit TempDirectory(std::string_view prefix = "truckgame");
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace engine::persist
