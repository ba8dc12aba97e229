#include "app/session/safety/safety_code_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/session/flow/testing/flow_fakes.h"

namespace quelma {
namespace {

constexpr const char* key = "quelma.safetyCodes";

SafetyCodeEvent codeEvent(const std::string& code) { return SafetyCodeEvent{code, {}}; }

class SafetyCodeModelTest : public ::testing::Test {
protected:
  std::unique_ptr<SafetyCodeModel> session() {
    return std::make_unique<SafetyCodeModel>(
        bridge, [this] { return farComputerId; }, store, key);
  }

  QTemporaryDir dir;
  std::shared_ptr<PreferenceStore> store = std::make_shared<PreferenceStore>(dir.path() + "/shared_preferences.json");
  testing::FakePeerBridge bridge;
  std::optional<std::string> farComputerId = "123456789";
};

TEST_F(SafetyCodeModelTest, ACheckedCodeShowsAsCheckedNextSessionAndAnotherCodeIsPointedOut) {
  auto first = session();
  int changes = 0;
  auto listening = first->addListener([&] { ++changes; });
  EXPECT_FALSE(first->current());
  bridge.publish(codeEvent("172 990"));
  ASSERT_TRUE(first->current());
  EXPECT_EQ(*first->current(), (SafetyCodeView{"172 990", SafetyCodeStatus::unchecked}));
  EXPECT_EQ(first->current()->note(), "Read this code to the other person. If it is different, end the session.");
  first->markMatched();
  EXPECT_EQ(first->current()->status, SafetyCodeStatus::checkedNow);
  EXPECT_EQ(changes, 2);
  // The session ends; a new connection has no code until its own handshake.
  bridge.publish(ConnectionStateEvent{PeerConnectionState::connecting});
  EXPECT_FALSE(first->current());
  first.reset();

  // The next run of the program, the same two devices and the same code: checked.
  auto next = session();
  bridge.publish(codeEvent("172 990"));
  EXPECT_EQ(next->current()->status, SafetyCodeStatus::checkedBefore);
  // The same device with another code (a reinstall on one side, or someone in the middle).
  bridge.publish(codeEvent("555 010"));
  EXPECT_EQ(next->current()->status, SafetyCodeStatus::changed);
  EXPECT_NE(next->current()->note().find("normal after Quelma was reinstalled"), std::string::npos);
  // Marking the new code replaces the old one for that device.
  next->markMatched();
  bridge.publish(codeEvent("555 010"));
  EXPECT_EQ(next->current()->status, SafetyCodeStatus::checkedBefore);
  bridge.publish(codeEvent("172 990"));
  EXPECT_EQ(next->current()->status, SafetyCodeStatus::changed);

  // Another device has nothing checked.
  farComputerId = "987654321";
  EXPECT_EQ(next->current()->status, SafetyCodeStatus::unchecked);
}

TEST_F(SafetyCodeModelTest, AFarSideWithoutComputerIdIsCheckedForThisSessionOnly) {
  farComputerId.reset();
  auto model = session();
  bridge.publish(codeEvent("172 990"));
  model->markMatched();
  EXPECT_EQ(model->current()->status, SafetyCodeStatus::checkedNow);
  EXPECT_FALSE(store->readString(key));
  bridge.publish(codeEvent("172 990"));
  EXPECT_EQ(model->current()->status, SafetyCodeStatus::unchecked);
}

TEST_F(SafetyCodeModelTest, AStoredListThatIsNotOneIsReadAsEmptyAndTheListStaysBounded) {
  for (const char* stored :
       {"not json", "{\"computerId\":\"123456789\"}", "[1,[2],{\"computerId\":5,\"code\":\"x\"}]"}) {
    ASSERT_TRUE(store->writeString(key, stored));
    auto model = session();
    bridge.publish(codeEvent("172 990"));
    EXPECT_EQ(model->current()->status, SafetyCodeStatus::unchecked) << stored;
  }
  auto model = session();
  for (std::size_t i = 0; i < SafetyCodeModel::rememberedLimit + 5; ++i) {
    farComputerId = std::to_string(100000000 + i);
    bridge.publish(codeEvent("172 990"));
    model->markMatched();
  }
  const auto list = nlohmann::json::parse(*store->readString(key));
  EXPECT_EQ(list.size(), SafetyCodeModel::rememberedLimit);
  EXPECT_EQ(list.front()["computerId"], *farComputerId);  // the most recent first
  farComputerId = "100000000";                            // the oldest went
  bridge.publish(codeEvent("172 990"));
  EXPECT_EQ(model->current()->status, SafetyCodeStatus::unchecked);
}

}  // namespace
}  // namespace quelma
