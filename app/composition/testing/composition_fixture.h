#pragma once
// The whole composition on fakes: a fake backend transport, a fake WebRTC engine and a native
// channel with no plug-in at its other end, on fake time. Tests give the launch context.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <utility>

#include "app/backend/supabase/testing/fake_transport.h"
#include "app/base/testing/fake_clock.h"
#include "app/composition/app_composition.h"
#include "app/composition/device_client.h"
#include "app/session/webrtc/testing/fake_webrtc_api.h"
#include "channels/messenger.h"

namespace quelma::testing {

class CompositionFixture : public ::testing::Test {
protected:
  // A launch against a backend that answers through the fake transport.
  LaunchContext baseLaunch(bool oneShot) const {
    LaunchContext context;
    context.config.backendUrl = "http://backend.test";
    context.config.publishableKey = "sb_publishable_test";
    context.config.webHost = "quelma.test";
    context.oneShot = oneShot;
    context.platform = QuelmaPlatform::linux;
    return context;
  }

  // The composition of `context`, once its first second has run.
  std::unique_ptr<AppComposition> compose(const LaunchContext& context) {
    auto client = createDeviceClient(context, clock, transport);
    auto composed = std::make_unique<AppComposition>(context, native, client, std::make_shared<FakeWebrtcApi>(), clock);
    clock.advance(std::chrono::seconds(1));
    return composed;
  }

  QTemporaryDir folder;
  FakeClock clock;
  std::shared_ptr<supabase::testing::FakeTransport> transport =
      std::make_shared<supabase::testing::FakeTransport>(clock);
  std::pair<std::unique_ptr<channels::InProcessMessenger>, std::unique_ptr<channels::InProcessMessenger>> ends =
      channels::InProcessMessenger::createLinkedPair();
  QuelmaNative native{*ends.first};
};

}  // namespace quelma::testing
