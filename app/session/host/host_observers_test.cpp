#include "app/session/host/host_observers.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

class FakeHost : public HostStateSource {
public:
  HostState current = HostIdle{};
  const HostState& state() const override { return current; }
  void set(HostState state) {
    current = std::move(state);
    notifyListeners();
  }
};

class FakeWindow : public NativeAttentionWindow, public NativeSharingWindow {
public:
  int raised = 0;
  std::vector<bool> onTop;
  bool failing = false;
  QCoro::Task<void> bringForward() override {
    ++raised;
    if (failing) throw std::runtime_error("no window");
    co_return;
  }
  QCoro::Task<void> setAlwaysOnTop(bool value) override {
    onTop.push_back(value);
    if (failing) throw std::runtime_error("no window");
    co_return;
  }
};

HostIncoming incoming(const std::string& id) {
  HostIncoming state;
  state.request.id = id;
  return state;
}

TEST(RequestAttention, RaisesTheWindowOncePerRequest) {
  FakeHost host;
  FakeWindow window;
  RequestAttention attention(host, window);
  host.current = incoming("r1");
  attention.start();
  attention.start();
  EXPECT_EQ(window.raised, 1);
  host.set(HostIdle{});
  host.set(incoming("r1"));  // the same request shown again
  EXPECT_EQ(window.raised, 1);
  window.failing = true;
  host.set(incoming("r2"));
  EXPECT_EQ(window.raised, 2);
  window.failing = false;
  host.set(incoming("r3"));
  EXPECT_EQ(window.raised, 3);
}

TEST(SharingIndicator, KeepsTheWindowOnTopWhileSharing) {
  FakeHost host;
  FakeWindow window;
  SharingIndicator indicator(host, window);
  indicator.start();
  EXPECT_TRUE(window.onTop.empty());
  host.set(incoming("r1"));
  host.set(HostConnecting{});
  host.set(HostActive{});
  EXPECT_EQ(window.onTop, std::vector<bool>{true});
  host.set(HostIdle{});
  host.set(HostInvited{});
  EXPECT_EQ(window.onTop, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quelma
