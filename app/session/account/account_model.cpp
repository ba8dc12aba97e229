#include "app/session/account/account_model.h"

#include "app/backend/backend_failure.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/controller/controller_session_model.h"

namespace quelma {

namespace {

void accountLog(const std::string& line) { appLog("[account] " + line); }

const char* const kSomethingWrong = "Something went wrong. Try again.";
const char* const kLoggedOutNotDeleted =
    "You were logged out, so your account was not deleted. Log in again to delete it.";
const char* const kDeleteFailed = "Quelma's server couldn't delete your account. Try again in a few minutes.";

// A free coroutine, so what it reads does not live in a lambda that could be gone when it resumes.
QCoro::Task<void> reconnect(std::weak_ptr<ControllerSessionModel> controller, std::string computerId,
                            std::optional<std::string> password) {
  if (auto model = controller.lock()) co_await model->connect(computerId, password);
}

}  // namespace

std::shared_ptr<AccountModel> AccountModel::create(AccountCollaborators collaborators) {
  return std::make_shared<AccountModel>(std::move(collaborators));
}

QCoro::Task<void> AccountModel::start() {
  auto self = shared_from_this();
  if (_started) co_return;
  _started = true;
  try {
    _pendingUnlink = _c.store->readPendingUnlink();
  } catch (...) {
    _pendingUnlink = false;
  }
  co_await _c.auth->start();
  std::weak_ptr<AccountModel> weak = self;
  _authChanges = _c.auth->onChange([weak](AccountChange change) {
    if (auto live = weak.lock()) live->onAccountChange(change);
  });
  _lastDeviceId = _c.presence.deviceId();
  _lastOnline = _c.presence.online();
  _presenceChanges = _c.presence.notifier->addListener([weak] {
    if (auto live = weak.lock()) live->onPresenceChange();
  });
  notifyListeners();
  co_await sync();
}

QCoro::Task<void> AccountModel::sync() {
  auto self = shared_from_this();
  if (_syncRunning) {
    _syncAgain = true;
    Completer<void> waiter;
    _syncWaiters.push_back(waiter);
    co_await waiter;
    co_return;
  }
  _syncRunning = true;
  std::exception_ptr failure;
  try {
    do {
      _syncAgain = false;
      co_await linkCheck();
    } while (_syncAgain);
  } catch (...) {
    failure = std::current_exception();
  }
  _syncRunning = false;
  auto waiters = std::exchange(_syncWaiters, {});
  for (auto& waiter : waiters) {
    if (failure) {
      waiter.fail(failure);
    } else {
      waiter.complete();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AccountModel::linkCheck() {
  auto self = shared_from_this();
  if (_busy || !_c.presence.deviceId()) co_return;
  _lastFailure.reset();
  bool loggedOutThere = false;
  try {
    if (_pendingUnlink) {
      co_await _c.repository->unlink();
      setPendingUnlink(false);
    }
    if (const auto user = _c.auth->user()) {
      const std::string userId = user->id;
      co_await _c.auth->freshAccessToken();
      const auto now = _c.auth->user();
      if (!now || now->id != userId) {
        notifyListeners();
        co_return;
      }
      auto mine = co_await _c.repository->myAccount();
      if (mine && mine->accountId == userId) {
        _linked = true;
        _account = mine;
        notifyListeners();
        co_return;
      }
      _linked = false;
      const std::string code = co_await _c.repository->beginLink();
      co_await _c.repository->completeLink(code);
      mine = co_await _c.repository->myAccount();
      _account = mine;
      _linked = mine && mine->accountId == userId;
    } else {
      if (co_await _c.repository->myAccount()) co_await _c.repository->unlink();
      _linked = false;
      _account.reset();
    }
    notifyListeners();
  } catch (const AccountFailure& failure) {
    if (failure.kind() == AccountFailureKind::sessionGone || failure.kind() == AccountFailureKind::signedOut) {
      _linked = false;
      loggedOutThere = true;
    } else {
      _lastFailure = failure;
    }
    notifyListeners();
  } catch (const BackendException& error) {
    accountLog("link check failed: " + std::string(backendFailureName(error.failure())));
    _lastFailure = error.failure() == BackendFailure::network
                       ? AccountFailure(AccountFailureKind::network, std::string(kNoConnectionMessage))
                       : AccountFailure(AccountFailureKind::unknown, kSomethingWrong);
    notifyListeners();
  } catch (...) {
    notifyListeners();
    throw;
  }
  // The account's login is gone: sign out here too.
  if (loggedOutThere) co_await _c.auth->signOut(false);
}

void AccountModel::onAccountChange(AccountChange change) {
  if (_busy) return;
  if (change == AccountChange::signedOut) _linked = false;
  notifyListeners();
  spawn(sync(), [](std::exception_ptr error) { accountLog("sync failed: " + describe(error)); });
}

void AccountModel::onPresenceChange() {
  const auto id = _c.presence.deviceId();
  const bool online = _c.presence.online();
  const bool deviceChanged = id && id != _lastDeviceId;
  const bool cameOnline = online && !_lastOnline;
  if (id) _lastDeviceId = id;
  _lastOnline = online;
  if (deviceChanged) {
    _linked = false;
    _account.reset();
    notifyListeners();
  }
  if (deviceChanged || (cameOnline && _pendingUnlink)) {
    spawn(sync(), [](std::exception_ptr error) { accountLog("sync failed: " + describe(error)); });
  }
}

void AccountModel::setPendingUnlink(bool pending) {
  _pendingUnlink = pending;
  try {
    _c.store->writePendingUnlink(pending);
  } catch (...) {
    accountLog("could not store the pending unlink: " + describe(std::current_exception()));
  }
}

QCoro::Task<std::optional<AccountFailure>> AccountModel::finishLogin() {
  auto self = shared_from_this();
  co_await sync();
  if (linked()) co_return std::nullopt;
  if (!signedIn()) co_return AccountFailure(AccountFailureKind::signedOut, kSomethingWrong);
  // A copy: QCoro moves from a non-const lvalue it is given, which would empty the member.
  if (_lastFailure) co_return std::optional<AccountFailure>(_lastFailure);
  co_return AccountFailure(AccountFailureKind::unknown, kSomethingWrong);
}

QCoro::Task<void> AccountModel::endViewer() {
  auto self = shared_from_this();
  if (!_c.endViewer) co_return;
  try {
    co_await _c.endViewer();
  } catch (...) {
    accountLog("ending the viewer session failed: " + describe(std::current_exception()));
  }
}

QCoro::Task<std::optional<AccountFailure>> AccountModel::logOut(bool everywhere) {
  auto self = shared_from_this();
  _busy = true;
  notifyListeners();
  co_await endViewer();
  try {
    co_await _c.repository->unlink();
    setPendingUnlink(false);
  } catch (const BackendException& error) {
    accountLog("unlink failed (" + std::string(backendFailureName(error.failure())) + "); kept pending");
    setPendingUnlink(true);
  }
  _linked = false;
  _account.reset();
  _notice.reset();
  std::optional<AccountFailure> failure;
  try {
    co_await _c.auth->signOut(everywhere);
  } catch (const AccountFailure& refused) {
    failure = refused;
  }
  _busy = false;
  notifyListeners();
  co_return failure;
}

QCoro::Task<void> AccountModel::signOutHere() {
  auto self = shared_from_this();
  _linked = false;
  _account.reset();
  try {
    co_await _c.auth->signOut(false);
  } catch (const AccountFailure& failure) {
    accountLog("local sign-out: " + std::string(accountFailureKindName(failure.kind())));
  }
  try {
    _c.store->removeSession();
  } catch (...) {
    accountLog("could not remove the stored login: " + describe(std::current_exception()));
  }
}

QCoro::Task<std::optional<AccountFailure>> AccountModel::refuseDelete(AccountFailure failure) {
  auto self = shared_from_this();
  std::optional<AccountFailure> result;
  switch (failure.kind()) {
    case AccountFailureKind::invalidCredentials:
      result = AccountFailure(AccountFailureKind::invalidCredentials, "That password isn't right. Try again.");
      break;
    case AccountFailureKind::signedOut:
    case AccountFailureKind::sessionGone:
      co_await signOutHere();
      result = AccountFailure(AccountFailureKind::sessionGone, kLoggedOutNotDeleted);
      break;
    case AccountFailureKind::network:
    case AccountFailureKind::rateLimited:
    case AccountFailureKind::recentLoginRequired: result = failure; break;
    default:
      accountLog("delete failed: " + std::string(accountFailureKindName(failure.kind())));
      result = AccountFailure(failure.kind(), kDeleteFailed);
  }
  _busy = false;
  notifyListeners();
  co_return result;
}

QCoro::Task<std::optional<AccountFailure>> AccountModel::deleteAccount(std::string password) {
  auto self = shared_from_this();
  if (!signedIn()) co_return AccountFailure(AccountFailureKind::signedOut, kLoggedOutNotDeleted);
  if (_busy) co_return AccountFailure(AccountFailureKind::unknown, kSomethingWrong);
  _busy = true;
  notifyListeners();
  std::optional<AccountFailure> refusal;
  try {
    co_await _c.auth->confirmPassword(std::move(password));
  } catch (const AccountFailure& failure) {
    refusal = failure;
  }
  if (refusal) co_return co_await refuseDelete(*refusal);
  try {
    co_await _c.repository->deleteAccount();
  } catch (const AccountFailure& failure) {
    // Signed out on the backend's side: the account is already gone.
    if (failure.kind() != AccountFailureKind::signedOut) refusal = failure;
  } catch (const BackendException& error) {
    refusal = error.failure() == BackendFailure::network
                  ? AccountFailure(AccountFailureKind::network, std::string(kNoConnectionMessage))
                  : AccountFailure(AccountFailureKind::unknown);
  }
  if (refusal) co_return co_await refuseDelete(*refusal);
  co_await endViewer();
  setPendingUnlink(false);
  co_await signOutHere();
  _notice = deletedNotice;
  _busy = false;
  notifyListeners();
  co_return std::nullopt;
}

QCoro::Task<void> AccountModel::requireAccount(AccountAction action) {
  auto self = shared_from_this();
  if (!_linked && signedIn()) co_await sync();
  co_await action();
}

QCoro::Task<void> AccountModel::onAccountRequired(AccountAction retry) {
  auto self = shared_from_this();
  _linked = false;
  notifyListeners();
  const auto now = _c.clock->monotonicNow();
  if (signedIn() && !_retrying &&
      (!_lastAccountRequiredSync || now - *_lastAccountRequiredSync > accountRequiredWindow)) {
    _lastAccountRequiredSync = now;
    co_await sync();
    if (linked()) {
      _retrying = true;
      std::exception_ptr failure;
      try {
        co_await retry();
      } catch (...) {
        failure = std::current_exception();
      }
      _retrying = false;
      if (failure) std::rethrow_exception(failure);
      co_return;
    }
  }
  open(AccountSheetRequest{accountRequiredMessage, false}, std::move(retry));
}

void AccountModel::open(AccountSheetRequest request, AccountAction retry) {
  _notice.reset();
  _sheet = std::move(request);
  _sheetRetry = std::move(retry);
  notifyListeners();
}

void AccountModel::openSheet() { open(AccountSheetRequest{}, {}); }

void AccountModel::openChangePassword() { open(AccountSheetRequest{std::nullopt, true}, {}); }

QCoro::Task<void> AccountModel::sheetClosed(bool success) {
  auto self = shared_from_this();
  auto retry = std::exchange(_sheetRetry, {});
  _sheet.reset();
  notifyListeners();
  if (success && retry) co_await retry();
}

void wireAccountRequired(const std::shared_ptr<AccountModel>& account,
                         const std::shared_ptr<ControllerSessionModel>& controller) {
  std::weak_ptr<AccountModel> weakAccount = account;
  std::weak_ptr<ControllerSessionModel> weakController = controller;
  controller->accountRequiredAction = [weakAccount, weakController](const std::string& computerId,
                                                                    const std::optional<std::string>& password) {
    auto live = weakAccount.lock();
    if (!live) return;
    AccountAction retry = [weakController, computerId, password] {
      return reconnect(weakController, computerId, password);
    };
    spawn(live->onAccountRequired(std::move(retry)),
          [](std::exception_ptr error) { accountLog("account-required retry failed: " + describe(error)); });
  };
}

}  // namespace quelma
