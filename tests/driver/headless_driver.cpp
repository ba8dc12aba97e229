// `quelma-test-headless`: the program's headless mode with two switches no person should have,
// for end-to-end tests and benchmarks: `--synthetic` shares a moving test pattern instead of the
// screen, and `--trace` also prints what is injected on this computer ("injected <message>") and
// what the peer puts on its clipboard ("clipboard <text>"). Everything else is `quelma --headless`.
#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/composition/headless.h"
#include "app/session/clipboard/local_clipboard.h"
#include "app/session/host/native_host_input_sink.h"
#include "channels/messenger.h"
#include "channels/plugin_registrar.h"
#include "plugin/quelma_native_plugin_c_api.h"

namespace {

void printLine(const std::string& line) { std::cout << line << std::endl; }

// Forwards to the native sink and prints each message.
class TracingInputSink final : public quelma::HostInputSink {
public:
  explicit TracingInputSink(std::shared_ptr<quelma::HostInputSink> inner) : _inner(std::move(inner)) {}
  void inject(const std::string& message) override {
    printLine("injected " + message);
    _inner->inject(message);
  }
  void setConnected(bool connected) override { _inner->setConnected(connected); }
  void setMode(quelma::SessionMode mode) override { _inner->setMode(mode); }
  void releaseHeldInput(std::string_view reason) override { _inner->releaseHeldInput(reason); }

private:
  std::shared_ptr<quelma::HostInputSink> _inner;
};

// Forwards to the native clipboard and prints what the peer writes.
class TracingClipboard final : public quelma::LocalClipboard {
public:
  explicit TracingClipboard(std::shared_ptr<quelma::LocalClipboard> inner) : _inner(std::move(inner)) {}
  QCoro::Task<std::int64_t> changeCount() override { return _inner->changeCount(); }
  QCoro::Task<std::optional<std::string>> read() override { return _inner->read(); }
  QCoro::Task<void> write(std::string text) override {
    printLine("clipboard " + text);
    return _inner->write(std::move(text));
  }

private:
  std::shared_ptr<quelma::LocalClipboard> _inner;
};

}  // namespace

int main(int argc, char** argv) {
  bool synthetic = false;
  bool trace = false;
  std::vector<std::string> arguments{"--headless"};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--synthetic") {
      synthetic = true;
    } else if (argument == "--trace") {
      trace = true;
    } else if (argument != "--headless") {
      arguments.push_back(argument);
    }
  }
  std::string error;
  const auto options = quelma::parseHeadlessArguments(arguments, error);
  if (!error.empty() || !options) {
    std::fprintf(stderr, "quelma-test-headless: %s\n", error.c_str());
    return 2;
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quelma"));
  auto [appEnd, pluginEnd] = quelma::channels::InProcessMessenger::createLinkedPair();
  auto registrar = std::make_unique<quelma::channels::SimplePluginRegistrar>(*pluginEnd, nullptr);
  QuelmaNativePluginCApiRegisterWithRegistrar(quelma::channels::handleFor(registrar.get()));
  const quelma::QuelmaNative native(*appEnd);

  auto inputs = quelma::processStartupInputs();
  const auto customise = [&](quelma::ProgramOptions& program, const quelma::QuelmaNative& channel) {
    if (synthetic) program.webrtc.capture = quelma::gst::LiveWebrtcOptions::Capture::synthetic;
    // The test machines' disks are shared and may be nearly full, and a received file must leave
    // max(1 GiB, 5 %) of the disk free: the copies under test see a roomy disk (the reserve itself
    // is tested in the file engine's tests).
    program.composition.downloadsSpace.freeBytes = [] { return std::optional<std::uint64_t>(std::uint64_t{1} << 40); };
    if (trace) {
      program.composition.hostInput =
          std::make_shared<TracingInputSink>(quelma::hostInputSinkFor(inputs.platform, channel));
      program.composition.clipboard =
          std::make_shared<TracingClipboard>(std::make_shared<quelma::NativeLocalClipboard>(channel));
    }
  };
  const int code = quelma::runHeadless(native, inputs, *options, customise);
  registrar.reset();
  return code;
}
