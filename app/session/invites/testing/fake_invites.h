#pragma once
// Doubles for the invite objects' collaborators: repositories that answer from fields, record
// every call, and can hold an answer until the test releases it; rows are pushed by the test.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/backend_failure.h"
#include "app/backend/invites/invite_repository.h"
#include "app/base/completer.h"
#include "app/base/testing/fake_clock.h"

namespace quelma::testing {

// Holds calls while `hold` is set; each held call waits on its own gate.
class Gates {
public:
  bool hold = false;
  std::deque<Completer<void>> held;
  void releaseOne() {
    auto next = held.front();
    held.pop_front();
    next.complete();
  }

protected:
  QCoro::Task<void> gate(std::optional<BackendFailure> failure) {
    if (hold) {
      Completer<void> answer;
      held.push_back(answer);
      co_await answer;
    }
    if (failure) throw BackendException(*failure, std::string("fake"));
  }
};

class FakeInviteBackend : public InviteBackend, public Gates {
public:
  explicit FakeInviteBackend(FakeClock& clock) : _clock(clock) {}

  std::optional<BackendFailure> createFailure;
  std::optional<BackendFailure> readFailure;
  std::chrono::seconds lifetime{900};
  std::map<std::string, InviteRow> rows;  // what inviteById finds
  std::vector<std::string> calls;
  std::map<std::string, StreamController<InviteRow>> watches;
  int created = 0;

  void push(const InviteRow& row) {
    auto found = watches.find(row.id);
    if (found != watches.end()) found->second.add(row);
  }
  bool watching(const std::string& id) const {
    auto found = watches.find(id);
    return found != watches.end() && found->second.hasListener() && !found->second.isCancelled();
  }

  QCoro::Task<Invite> createInvite() override {
    const std::string id = "inv-" + std::to_string(++created);
    calls.push_back("create");
    co_await gate(createFailure);
    rows.emplace(id, InviteRow{id, std::nullopt});
    co_return Invite{id, "k3m9p2xq7" + std::string(1, "abcdefghjk"[created % 10]), _clock.wallNow() + lifetime};
  }
  QCoro::Task<void> cancelInvite(std::string inviteId) override {
    calls.push_back("cancel " + inviteId);
    co_return;
  }
  QCoro::Task<std::optional<InviteRow>> inviteById(std::string inviteId) override {
    calls.push_back("read " + inviteId);
    if (readFailure) throw BackendException(*readFailure, std::string("fake"));
    auto found = rows.find(inviteId);
    if (found == rows.end()) co_return std::nullopt;
    // A copy: the task may move from what it is given.
    co_return std::optional(found->second);
  }
  SingleStream<InviteRow> watchInvite(std::string inviteId) override {
    calls.push_back("watch " + inviteId);
    watches.erase(inviteId);
    return watches[inviteId].stream();
  }

private:
  FakeClock& _clock;
};

class FakeShareLinkBackend : public ShareLinkBackend, public Gates {
public:
  explicit FakeShareLinkBackend(FakeClock& clock) : _clock(clock) {}

  std::optional<BackendFailure> createFailure;
  std::optional<BackendFailure> claimFailure;
  std::optional<BackendFailure> peekFailure;
  ShareLinkPeek peekAnswer{SessionMode::control, std::nullopt};
  std::chrono::seconds lifetime{3600};
  std::map<std::string, ShareLinkRow> rows;
  std::vector<std::string> calls;
  std::map<std::string, StreamController<ShareLinkRow>> watches;
  std::optional<ConnectionRequest> claimAnswer;
  int created = 0;

  void push(const ShareLinkRow& row) {
    auto found = watches.find(row.id);
    if (found != watches.end()) found->second.add(row);
  }
  bool watching(const std::string& id) const {
    auto found = watches.find(id);
    return found != watches.end() && found->second.hasListener() && !found->second.isCancelled();
  }

  QCoro::Task<ShareLink> createShareLink(SessionMode mode) override {
    const std::string id = "link-" + std::to_string(++created);
    calls.push_back("create " + std::string(sessionModeName(mode)));
    co_await gate(createFailure);
    rows.emplace(id, ShareLinkRow{id, "pending"});
    co_return ShareLink{id, "abcdefghj" + std::string(1, "abcdefghjk"[created % 10]), _clock.wallNow() + lifetime,
                        mode};
  }
  QCoro::Task<void> revokeShareLink(std::string inviteId) override {
    calls.push_back("revoke " + inviteId);
    co_return;
  }
  QCoro::Task<std::optional<ShareLinkRow>> shareLinkById(std::string inviteId) override {
    calls.push_back("read " + inviteId);
    auto found = rows.find(inviteId);
    if (found == rows.end()) co_return std::nullopt;
    // A copy: the task may move from what it is given.
    co_return std::optional(found->second);
  }
  SingleStream<ShareLinkRow> watchShareLink(std::string inviteId) override {
    calls.push_back("watch " + inviteId);
    watches.erase(inviteId);
    return watches[inviteId].stream();
  }
  QCoro::Task<ShareLinkPeek> peekShareLink(std::string code) override {
    calls.push_back("peek " + code);
    co_await gate(peekFailure);
    co_return ShareLinkPeek(peekAnswer);
  }
  QCoro::Task<ConnectionRequest> claimShareLink(std::string code) override {
    calls.push_back("claim " + code);
    co_await gate(claimFailure);
    if (!claimAnswer) throw BackendException(BackendFailure::unknown, std::string("no answer set"));
    co_return ConnectionRequest(*claimAnswer);
  }

private:
  FakeClock& _clock;
};

class FakeInviteClaims : public InviteClaimBackend, public Gates {
public:
  std::optional<BackendFailure> peekFailure;
  InvitePeek peek{"555666777", "Office PC", "Ann", std::nullopt};
  std::vector<std::string> calls;

  QCoro::Task<InvitePeek> peekInvite(std::string code) override {
    calls.push_back("peek " + code);
    co_await gate(peekFailure);
    co_return InvitePeek(peek);
  }
  QCoro::Task<ClaimedInvite> claimInvite(std::string code) override {
    calls.push_back("claim " + code);
    co_return ClaimedInvite{"s9", peek.controllerComputerId, peek.controllerName};
  }
};

}  // namespace quelma::testing
