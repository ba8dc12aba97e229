#pragma once
// Everything the screens show about the person's account: who is signed in, whether this device is
// linked to that account on the backend, the account sheet that asks for a login, and the log-out
// and delete-account flows. The link follows the login and the device registration; an unlink that
// could not reach the backend is remembered and sent later.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/account/account_auth.h"
#include "app/backend/account/account_repository.h"
#include "app/backend/account/account_store.h"
#include "app/backend/account/password_rules.h"
#include "app/base/change_notifier.h"
#include "app/base/clock.h"
#include "app/base/completer.h"

namespace quelma {

class ControllerSessionModel;

struct AccountSheetRequest {
  std::optional<std::string> message;
  bool changePassword = false;
  bool operator==(const AccountSheetRequest&) const = default;
};

// What the model reads of the device presence.
struct AccountPresence {
  ChangeNotifier* notifier = nullptr;
  // The registered device's id; none before the first registration.
  std::function<std::optional<std::string>()> deviceId;
  std::function<bool()> online;
};

using AccountAction = std::function<QCoro::Task<void>()>;

struct AccountCollaborators {
  AccountAuth* auth = nullptr;
  AccountBackend* repository = nullptr;
  AccountStore* store = nullptr;
  AccountPresence presence;
  // Stops viewing: cancels and disconnects the controller, cancels the invite.
  AccountAction endViewer;
  std::function<bool()> viewing;
  Clock* clock = nullptr;
};

class AccountModel final : public ChangeNotifier, public std::enable_shared_from_this<AccountModel> {
public:
  static constexpr Duration accountRequiredWindow = std::chrono::seconds(10);
  static constexpr const char* accountRequiredMessage = "Log in to view or control another computer.";
  static constexpr const char* deletedNotice = "Your account was deleted.";

  static std::shared_ptr<AccountModel> create(AccountCollaborators collaborators);

  bool signedIn() const { return _c.auth->user().has_value(); }
  std::optional<AccountUser> user() const { return _c.auth->user(); }
  bool linked() const { return _linked && signedIn(); }
  const std::optional<LinkedAccount>& linkedAccount() const { return _account; }
  std::optional<std::string> notice() const { return signedIn() ? std::nullopt : _notice; }
  bool isViewing() const { return _c.viewing && _c.viewing(); }
  const std::optional<AccountSheetRequest>& sheetRequest() const { return _sheet; }
  bool busy() const { return _busy; }
  bool pendingUnlink() const { return _pendingUnlink; }
  const std::optional<AccountFailure>& lastFailure() const { return _lastFailure; }
  bool retrying() const { return _retrying; }
  AccountAuth& auth() const { return *_c.auth; }

  QCoro::Task<void> start();
  QCoro::Task<void> sync();
  QCoro::Task<std::optional<AccountFailure>> finishLogin();
  QCoro::Task<std::optional<AccountFailure>> logOut(bool everywhere = false);
  QCoro::Task<std::optional<AccountFailure>> deleteAccount(std::string password);
  QCoro::Task<void> requireAccount(AccountAction action);
  QCoro::Task<void> onAccountRequired(AccountAction retry);
  void openSheet();
  void openChangePassword();
  QCoro::Task<void> sheetClosed(bool success);

  explicit AccountModel(AccountCollaborators collaborators) : _c(std::move(collaborators)) {}

private:
  void open(AccountSheetRequest request, AccountAction retry);
  QCoro::Task<void> syncLoop();
  QCoro::Task<void> linkCheck();
  void onAccountChange(AccountChange change);
  void onPresenceChange();
  void setPendingUnlink(bool pending);
  QCoro::Task<void> endViewer();
  QCoro::Task<void> signOutHere();
  QCoro::Task<std::optional<AccountFailure>> refuseDelete(AccountFailure failure);

  AccountCollaborators _c;
  bool _started = false;
  bool _linked = false;
  std::optional<LinkedAccount> _account;
  bool _pendingUnlink = false;
  bool _busy = false;
  std::optional<std::string> _notice;
  std::optional<std::string> _lastDeviceId;
  bool _lastOnline = false;
  bool _syncRunning = false;
  bool _syncAgain = false;
  std::vector<Completer<void>> _syncWaiters;
  std::optional<AccountFailure> _lastFailure;
  std::optional<MonotonicTime> _lastAccountRequiredSync;
  bool _retrying = false;
  std::optional<AccountSheetRequest> _sheet;
  AccountAction _sheetRetry;
  Subscription _authChanges;
  Subscription _presenceChanges;
};

// The controller model's account-required hook opens the account path with a retry that connects to the
// refused Computer ID again.
void wireAccountRequired(const std::shared_ptr<AccountModel>& account,
                         const std::shared_ptr<ControllerSessionModel>& controller);

}  // namespace quelma
