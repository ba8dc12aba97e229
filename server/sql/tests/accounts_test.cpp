// Accounts: linking a device, unlinking, deleting the account.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class AccountsTest : public BackendTest {
protected:
  std::string beginLink(const Device& device) { return ok(call(device, "begin_account_link")).get<std::string>(); }
  Answer completeLink(const Caller& caller, const Param& code) {
    return call(caller, "complete_account_link", {{"p_code", code}});
  }
};

TEST_F(AccountsTest, LinkThenUnlink) {
  Device device = newDevice();
  Account account = newAccount("Ada");
  EXPECT_TRUE(ok(call(device, "my_account")).is_null());

  const std::string code = beginLink(device);
  EXPECT_EQ(code.size(), 10u);
  ok(completeLink(account.caller, code));
  EXPECT_EQ(ok(call(device, "my_account")),
            (Json{{"account_id", account.userId}, {"name", "Ada"}, {"email", account.email}}));

  ok(call(device, "unlink_account"));
  EXPECT_TRUE(ok(call(device, "my_account")).is_null());
  ok(call(device, "unlink_account"));  // unlinking twice changes nothing
}

TEST_F(AccountsTest, LinkCodesAreSingleUseShortLivedAndForAccountsOnly) {
  Device device = newDevice();
  Account account = newAccount();

  const std::string used = beginLink(device);
  ok(completeLink(account.caller, used));
  EXPECT_EQ(completeLink(account.caller, used).refusal, "not_found");

  const std::string replaced = beginLink(device);
  const std::string current = beginLink(device);
  EXPECT_EQ(completeLink(account.caller, replaced).refusal, "not_found");

  admin().exec(
      "update private.account_link_codes set expires_at = now() - interval '1 second'"
      " where device_id = $1",
      {device.id});
  EXPECT_EQ(completeLink(account.caller, current).refusal, "expired");
  EXPECT_EQ(completeLink(account.caller, "NOT-A-CODE").refusal, "invalid_input");

  // Who may complete a link: an e-mail account that still exists.
  const std::string code = beginLink(device);
  Account deleted = newAccount();
  admin().exec("update auth.users set deleted_at = now() where id = $1", {deleted.userId});
  Account banned = newAccount();
  admin().exec("update auth.users set banned_until = now() + interval '1 day' where id = $1", {banned.userId});
  Account gone = newAccount();
  admin().exec("delete from auth.users where id = $1", {gone.userId});
  struct Case {
    std::string name;
    Caller caller;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"device login", newDevice().caller, "forbidden"},
      {"no subject", Caller{"authenticated", Json{{"role", "authenticated"}}}, "forbidden"},
      {"deleted user", deleted.caller, "account_session_gone"},
      {"banned user", banned.caller, "account_session_gone"},
      {"vanished user", gone.caller, "account_session_gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(completeLink(c.caller, code).refusal, c.refusal) << c.name;
  ok(completeLink(account.caller, code));  // the code survived the refusals
}

TEST_F(AccountsTest, DeletingNeedsARecentSignIn) {
  Device device = newDevice();
  Account account = newAccount();
  link(device, account);
  Device host = newDevice();
  Json request = requestConnection(device, host);

  admin().exec("update auth.users set last_sign_in_at = now() - interval '11 minutes' where id = $1", {account.userId});
  EXPECT_EQ(call(account.caller, "delete_my_account").refusal, "recent_login_required");
  EXPECT_EQ(call(device, "delete_my_account").refusal, "forbidden");  // a device login is no account

  admin().exec("update auth.users set last_sign_in_at = now() - interval '9 minutes' where id = $1", {account.userId});
  ok(call(account.caller, "delete_my_account"));

  EXPECT_EQ(admin().scalar("select count(*)::text from auth.users where id = $1", {account.userId}), "0");
  EXPECT_TRUE(ok(call(device, "my_account")).is_null());
  EXPECT_EQ(admin().scalar("select concat_ws(',', requester_account_id, requester_account_name,"
                           " requester_account_email) from public.connection_requests where id = $1",
                           {text(request, "id")}),
            "");
  EXPECT_EQ(call(account.caller, "delete_my_account").refusal, "account_session_gone");
  // The device is still there and asks for a login again.
  EXPECT_EQ(call(device, "request_connection", {{"p_computer_id", host.computerId}}).refusal, "account_required");
}

}  // namespace
}  // namespace quelma::server
