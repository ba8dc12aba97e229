#pragma once
// Whether the far side's sound is heard on this computer: the remote view's sound button sets it,
// every sound chain that plays reads it where the samples flow.

#include <atomic>

namespace quelma {

class RemoteSound {
public:
  static void setMuted(bool muted) { flag().store(muted, std::memory_order_relaxed); }
  static bool muted() { return flag().load(std::memory_order_relaxed); }

private:
  static std::atomic<bool>& flag() {
    static std::atomic<bool> muted{false};
    return muted;
  }
};

}  // namespace quelma
