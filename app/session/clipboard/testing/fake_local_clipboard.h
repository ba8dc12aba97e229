#pragma once
// A clipboard for tests: copy() moves the counter like a real copy does.
#include <optional>
#include <string>
#include <vector>

#include "app/session/clipboard/local_clipboard.h"

namespace quelma::testing {

class FakeLocalClipboard : public LocalClipboard {
public:
  std::int64_t count = 7;
  std::optional<std::string> text;
  bool failing = false;
  std::vector<std::string> written;

  void copy(std::optional<std::string> copied) {
    ++count;
    text = std::move(copied);
  }
  QCoro::Task<std::int64_t> changeCount() override {
    if (failing) throw std::runtime_error("native clipboard unavailable");
    co_return count;
  }
  QCoro::Task<std::optional<std::string>> read() override { co_return text; }
  QCoro::Task<void> write(std::string value) override {
    if (failing) throw std::runtime_error("native clipboard unavailable");
    written.push_back(std::move(value));
    co_return;
  }
};

}  // namespace quelma::testing
