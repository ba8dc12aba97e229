#pragma once
// The computer's clipboard as clipboard sync sees it: a change counter, text read and write.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>

namespace quelma {

class QuelmaNative;

class LocalClipboard {
public:
  virtual ~LocalClipboard() = default;
  // Moves with every copy, text or not. Fails when the native side cannot answer.
  virtual QCoro::Task<std::int64_t> changeCount() = 0;
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<void> write(std::string text) = 0;
};

// Over the native channel's clipboard methods.
class NativeLocalClipboard final : public LocalClipboard {
public:
  explicit NativeLocalClipboard(const QuelmaNative& native) : _native(native) {}
  QCoro::Task<std::int64_t> changeCount() override;
  QCoro::Task<std::optional<std::string>> read() override;
  QCoro::Task<void> write(std::string text) override;

private:
  const QuelmaNative& _native;
};

}  // namespace quelma
