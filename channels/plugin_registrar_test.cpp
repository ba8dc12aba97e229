#include "channels/plugin_registrar.h"

#include <gtest/gtest.h>

#include <string>

namespace quelma::channels {
namespace {

constexpr unsigned kClose = 0x0010;

class PluginRegistrarTest : public ::testing::Test {
protected:
  // A delegate that logs its name and answers with `answer` when given one.
  WindowProcDelegate logging(std::string name, std::optional<intptr_t> answer = std::nullopt) {
    return [this, name, answer](void*, unsigned, uintptr_t, intptr_t) {
      calls.push_back(name);
      return answer;
    };
  }

  std::optional<intptr_t> close() { return registrar.handleTopLevelWindowMessage(window, kClose, 0, 0); }

  InProcessMessenger messenger;
  int windowStorage = 0;
  void* window = &windowStorage;
  SimplePluginRegistrar registrar{messenger, window};
  std::vector<std::string> calls;
};

TEST_F(PluginRegistrarTest, IdsStartAtOneAndAreNeverReused) {
  EXPECT_EQ(registrar.registerTopLevelWindowProcDelegate(logging("a")), 1);
  EXPECT_EQ(registrar.registerTopLevelWindowProcDelegate(logging("b")), 2);
  registrar.unregisterTopLevelWindowProcDelegate(2);
  EXPECT_EQ(registrar.registerTopLevelWindowProcDelegate(logging("c")), 3);
  EXPECT_EQ(registrar.registerTopLevelWindowProcDelegate(nullptr), -1);
  registrar.unregisterTopLevelWindowProcDelegate(99);  // unknown: ignored
  EXPECT_EQ(close(), std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST_F(PluginRegistrarTest, DelegatesSeeTheMessageInOrderUntilOneAnswers) {
  void* seenWindow = nullptr;
  unsigned seenMessage = 0;
  uintptr_t seenWparam = 0;
  intptr_t seenLparam = 0;
  registrar.registerTopLevelWindowProcDelegate([&](void* w, unsigned m, uintptr_t wp, intptr_t lp) {
    seenWindow = w;
    seenMessage = m;
    seenWparam = wp;
    seenLparam = lp;
    calls.push_back("first");
    return std::optional<intptr_t>();
  });
  registrar.registerTopLevelWindowProcDelegate(logging("second", 0));
  registrar.registerTopLevelWindowProcDelegate(logging("third", 1));

  EXPECT_EQ(registrar.handleTopLevelWindowMessage(window, 0x8001, 7, -3), std::optional<intptr_t>(0));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(seenWindow, window);
  EXPECT_EQ(seenMessage, 0x8001u);
  EXPECT_EQ(seenWparam, 7u);
  EXPECT_EQ(seenLparam, -3);
}

TEST_F(PluginRegistrarTest, DelegatesMayChangeTheTableWhileAMessageIsHandled) {
  int selfId = 0;
  int victimId = 0;
  selfId = registrar.registerTopLevelWindowProcDelegate([&](void*, unsigned, uintptr_t, intptr_t) {
    calls.push_back("self");
    registrar.unregisterTopLevelWindowProcDelegate(selfId);    // itself, while running
    registrar.unregisterTopLevelWindowProcDelegate(victimId);  // one not yet offered the message
    registrar.registerTopLevelWindowProcDelegate(logging("newcomer"));
    return std::optional<intptr_t>();
  });
  victimId = registrar.registerTopLevelWindowProcDelegate(logging("victim"));
  registrar.registerTopLevelWindowProcDelegate(logging("last"));

  EXPECT_EQ(close(), std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "last"}));
  calls.clear();
  EXPECT_EQ(close(), std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"last", "newcomer"}));
}

// Logs its destruction, and unregisters its delegate then, as the native plug-in does.
class RecordingPlugin : public Plugin {
public:
  RecordingPlugin(std::string name, std::vector<std::string>& log, PluginRegistrar& registrar)
      : _name(std::move(name)), _log(log), _registrar(registrar) {
    _delegateId = registrar.registerTopLevelWindowProcDelegate(
        [](void*, unsigned, uintptr_t, intptr_t) { return std::optional<intptr_t>(); });
  }
  ~RecordingPlugin() override {
    _registrar.unregisterTopLevelWindowProcDelegate(_delegateId);
    _registrar.messenger().setMessageHandler(_name, nullptr);
    _log.push_back(_name);
  }

private:
  std::string _name;
  std::vector<std::string>& _log;
  PluginRegistrar& _registrar;
  int _delegateId = -1;
};

TEST(SimplePluginRegistrarTest, OwnsPluginsAndDestroysThemNewestFirst) {
  std::vector<std::string> destroyed;
  InProcessMessenger messenger;
  {
    SimplePluginRegistrar registrar(messenger, nullptr);
    EXPECT_EQ(registrar.viewWindow(), nullptr);
    for (const char* name : {"a", "b", "c"})
      registrar.addPlugin(std::make_unique<RecordingPlugin>(name, destroyed, registrar));
    registrar.addPlugin(nullptr);
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(RegistrarHandleTest, RoundTripsThroughTheOpaqueHandle) {
  InProcessMessenger messenger;
  SimplePluginRegistrar registrar(messenger, nullptr);
  QuelmaRegistrarHandle* handle = handleFor(&registrar);
  EXPECT_EQ(registrarFromHandle(handle), &registrar);
  EXPECT_EQ(&registrarFromHandle(handle)->messenger(), &messenger);
}

}  // namespace
}  // namespace quelma::channels
