// Races: calls that arrive at the same moment on separate connections, as two devices' requests
// do on the local backend. Row locks must leave exactly one winner and one consistent state.
#include "server/sql/tests/database.h"

#include <barrier>
#include <chrono>
#include <memory>
#include <thread>

namespace quelma::server {
namespace {

struct Call {
  Caller caller;
  std::string function;
  std::vector<Arg> args;
};

class ConcurrencyTest : public BackendTest {
protected:
  Connection& connection(std::size_t index) {
    while (_connections.size() <= index) {
      _connections.push_back(std::make_unique<Connection>(TestDatabase::conninfo()));
    }
    return *_connections[index];
  }

  // Starts every call in its own transaction, releases them together, and commits each that
  // succeeded. Answers in the order of the calls.
  std::vector<Answer> together(const std::vector<Call>& calls) {
    std::vector<Answer> answers(calls.size());
    std::barrier start(static_cast<std::ptrdiff_t>(calls.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Connection& conn = connection(i);
      threads.emplace_back([&, i] {
        beginAs(conn, calls[i].caller);
        start.arrive_and_wait();
        answers[i] = conn.attempt(callSql(calls[i].function, calls[i].args), argValues(calls[i].args));
        conn.exec(answers[i].refused() ? "rollback" : "commit");
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  }

  // Waits until the backend of `conn` waits for a lock held by another transaction.
  bool blockedOnLock(const Connection& conn) {
    for (int i = 0; i < 200; ++i) {
      if (admin().scalar("select wait_event_type from pg_stat_activity where pid = $1",
                         {std::to_string(conn.backendPid())}) == "Lock") {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  Param scalar(const std::string& sql, const std::string& id) { return admin().scalar(sql, {id}); }

  static Call accept(const Device& host, const Json& request) {
    return {
        host.caller, "respond_to_connection_request", {{"p_request_id", text(request, "id")}, {"p_accept", "true"}}};
  }

private:
  std::vector<std::unique_ptr<Connection>> _connections;
};

TEST_F(ConcurrencyTest, SecondAcceptWaitsForTheFirstAndIsRefused) {
  Device host = newDevice();
  Json request = requestConnection(newViewer(), host);
  const Call call = accept(host, request);

  Connection& first = connection(0);
  Connection& second = connection(1);
  beginAs(first, host.caller);
  Answer won = first.attempt(callSql(call.function, call.args), argValues(call.args));
  ASSERT_FALSE(won.refused()) << won;

  beginAs(second, host.caller);
  second.send(callSql(call.function, call.args), argValues(call.args));
  EXPECT_TRUE(blockedOnLock(second));
  first.exec("commit");
  Answer lost = second.receive();
  second.exec("rollback");

  EXPECT_EQ(lost.refusal, "not_pending");
  EXPECT_EQ(scalar("select count(*)::text from public.sessions where request_id = $1", text(request, "id")), "1");
}

TEST_F(ConcurrencyTest, TwoAcceptsOfOneRequestMakeOneSession) {
  for (int round = 0; round < 10; ++round) {
    Device host = newDevice();
    Json request = requestConnection(newViewer(), host);
    auto answers = together({accept(host, request), accept(host, request)});

    int sessions = 0;
    for (const auto& answer : answers) {
      if (!answer.refused()) {
        ++sessions;
      } else {
        EXPECT_EQ(answer.refusal, "not_pending");
      }
    }
    EXPECT_EQ(sessions, 1) << "round " << round;
    EXPECT_EQ(scalar("select count(*)::text from public.sessions where request_id = $1", text(request, "id")), "1");
  }
}

TEST_F(ConcurrencyTest, TwoClaimsOfOneInviteMakeOneSession) {
  for (int round = 0; round < 10; ++round) {
    Device viewer = newViewer();
    Json invite = ok(call(viewer, "create_invite"));
    const std::vector<Arg> args{{"p_code", text(invite, "code")}};
    auto answers = together({{newDevice().caller, "claim_invite", args}, {newDevice().caller, "claim_invite", args}});

    int sessions = 0;
    for (const auto& answer : answers) {
      if (!answer.refused()) {
        ++sessions;
      } else {
        EXPECT_EQ(answer.refusal, "link_used");
      }
    }
    EXPECT_EQ(sessions, 1) << "round " << round;
    EXPECT_EQ(scalar("select count(*)::text from public.sessions s join public.connection_requests r"
                     " on r.id = s.request_id where r.invite_id = $1",
                     text(invite, "invite_id")),
              "1");
  }
}

TEST_F(ConcurrencyTest, CancelRacingAcceptEndsInOneConsistentState) {
  int accepted = 0;
  for (int round = 0; round < 10; ++round) {
    Device host = newDevice();
    Device viewer = newViewer();
    Json request = requestConnection(viewer, host);
    auto answers = together(
        {accept(host, request), {viewer.caller, "cancel_connection_request", {{"p_request_id", text(request, "id")}}}});
    const Answer& accept = answers[0];
    const Answer& cancel = answers[1];

    const auto status = scalar("select status from public.connection_requests where id = $1", text(request, "id"));
    const auto sessions =
        scalar("select count(*)::text from public.sessions where request_id = $1", text(request, "id"));
    if (!accept.refused()) {
      ++accepted;
      EXPECT_EQ(cancel.refusal, "not_pending");
      EXPECT_EQ(status, "accepted");
      EXPECT_EQ(sessions, "1");
    } else {
      EXPECT_EQ(accept.refusal, "not_pending");
      EXPECT_FALSE(cancel.refused()) << cancel;
      EXPECT_EQ(status, "cancelled");
      EXPECT_EQ(sessions, "0");
    }
  }
  RecordProperty("accept_won", accepted);
}

TEST_F(ConcurrencyTest, TwoReceiversOfOneShareLinkMakeOneRequest) {
  for (int round = 0; round < 5; ++round) {
    Device host = newDevice();
    Json link = ok(call(host, "create_share_invite", {{"p_mode", "control"}}));
    const std::vector<Arg> args{{"p_code", text(link, "code")}};
    auto answers =
        together({{newDevice().caller, "claim_share_link", args}, {newDevice().caller, "claim_share_link", args}});
    int requests = 0;
    for (const auto& answer : answers) {
      if (!answer.refused()) {
        ++requests;
      } else {
        EXPECT_EQ(answer.refusal, "link_in_use");
      }
    }
    EXPECT_EQ(requests, 1) << "round " << round;
  }
}

TEST_F(ConcurrencyTest, ParallelWrongPasswordsAreCountedOneByOne) {
  Device host = newDevice();
  ok(call(host, "set_unattended_access", {{"p_password", "open sesame"}, {"p_mode", "control"}}));
  // Eight devices of one account: its five failures lock it out, the other three are refused.
  const Account guesser = newAccount();
  std::vector<Call> guesses;
  for (int i = 0; i < 8; ++i) {
    Device device = newDevice();
    link(device, guesser);
    guesses.push_back({device.caller,
                       "request_unattended_connection",
                       {{"p_computer_id", host.computerId}, {"p_password", "guess " + std::to_string(i)}}});
  }
  int refused = 0;
  int limited = 0;
  for (const auto& answer : together(guesses)) {
    if (!answer.refused() && answer.value.is_null()) ++refused;
    if (answer.refusal == "rate_limited") ++limited;
  }
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(limited, 3);
}

TEST_F(ConcurrencyTest, ParallelFirstRegistrationsOfOneLoginMakeOneDevice) {
  const Caller caller = Caller::user(newUser(true));
  auto answers =
      together({{caller, "register_device", {{"p_name", "PC"}}}, {caller, "register_device", {{"p_name", "PC"}}}});
  ASSERT_FALSE(answers[0].refused()) << answers[0];
  ASSERT_FALSE(answers[1].refused()) << answers[1];
  EXPECT_EQ(answers[0]["id"], answers[1]["id"]);
  EXPECT_EQ(answers[0]["computer_id"], answers[1]["computer_id"]);
}

}  // namespace
}  // namespace quelma::server
