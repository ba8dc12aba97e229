#pragma once
// Where opened links come from: the one this launch was started with, and those handed over
// later (a second launch passing its link to the running copy).

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "app/base/single_stream.h"

namespace quelma {

class LinkSource {
public:
  virtual ~LinkSource() = default;
  virtual QCoro::Task<std::optional<std::string>> initialLink() = 0;
  // Listened to once.
  virtual SingleStream<std::string> incomingLinks() = 0;
};

// A launch invite code: the initial link is its scheme link, and nothing comes later.
class LaunchLinkSource final : public LinkSource {
public:
  explicit LaunchLinkSource(std::string code) : _code(std::move(code)) {}
  QCoro::Task<std::optional<std::string>> initialLink() override;
  SingleStream<std::string> incomingLinks() override;

private:
  std::string _code;
  StreamController<std::string> _links;
};

// The initial link (or none) and whatever is pushed afterwards; links pushed before anyone
// listens are kept.
class QueuedLinkSource final : public LinkSource {
public:
  explicit QueuedLinkSource(std::optional<std::string> initial = std::nullopt) : _initial(std::move(initial)) {}
  QCoro::Task<std::optional<std::string>> initialLink() override;
  SingleStream<std::string> incomingLinks() override;
  void push(std::string link) { _links.add(std::move(link)); }

private:
  std::optional<std::string> _initial;
  StreamController<std::string> _links;
};

}  // namespace quelma
