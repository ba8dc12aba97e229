// The REST layer (/rest/v1) against a running server and database.
#include "server/tests/support/api.h"

#include "server/src/gateway/jwt.h"

#include <gtest/gtest.h>

namespace quelma::server::testing {
namespace {

using nlohmann::json;

class RestProtocol : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    database = new TestDatabase();
    // A small table and functions of every return shape, beside the real schema.
    database->admin(R"SQL(
      create table public.test_items (id int primary key, owner uuid, name text not null, rank int, note text);
      alter table public.test_items enable row level security;
      grant select on public.test_items to anon, authenticated;
      create policy "public rows, or the caller's own" on public.test_items for select
        using (owner is null or owner = auth.uid());
      insert into public.test_items values
        (1, null, 'alpha', 3, null), (2, null, 'beta', null, 'x'), (3, null, 'gamma', 1, 'y'),
        (5, null, 'epsilon', 5, 'z,w');
      create function public.test_echo(p_text text, p_count int default 1) returns text
        language sql immutable as $$ select repeat(p_text, p_count) $$;
      create function public.test_ranked(p_min int) returns setof public.test_items
        language sql stable as $$ select * from public.test_items where rank >= p_min $$;
      create function public.test_nothing() returns void language sql as $$ select $$;
      create function public.test_refuse() returns void language plpgsql as $$
        begin raise exception 'not_available' using hint = 'try later'; end $$;
      create function public.test_count(p_tags text[]) returns int language sql as $$ select cardinality(p_tags) $$;
      create function public.test_json(p_data jsonb) returns jsonb language sql as $$ select p_data $$;
      create function public.test_who() returns text language sql stable as $$ select auth.uid()::text $$;
      create function public.test_write() returns void language sql as $$ insert into public.test_items values (99, null, 'no', 0, null) $$;
    )SQL");
    server = new TestServer(*database);
  }
  static void TearDownTestSuite() {
    delete server;
    delete database;
  }
  void SetUp() override { api = std::make_unique<Api>(*server); }

  static std::vector<int> ids(const HttpAnswer& answer) {
    std::vector<int> out;
    for (const auto& row : answer.json()) out.push_back(row["id"]);
    return out;
  }

  static TestDatabase* database;
  static TestServer* server;
  std::unique_ptr<Api> api;
};

TestDatabase* RestProtocol::database = nullptr;
TestServer* RestProtocol::server = nullptr;

TEST_F(RestProtocol, RpcAnswersByReturnType) {
  const Device device = api->newDevice();
  struct Case {
    std::string name;
    json body;
    unsigned status;
    std::string answer;
  };
  const Case cases[] = {
      {"test_echo", {{"p_text", "ab"}, {"p_count", 3}}, 200, "\"ababab\""},
      {"test_echo", {{"p_text", "ab"}}, 200, "\"ab\""},
      {"test_nothing", json::object(), 204, ""},
      {"test_count", {{"p_tags", {"a", "b,c", "d\"e"}}}, 200, "3"},
      {"test_json", {{"p_data", {{"k", 1}}}}, 200, "{\"k\":1}"},
      {"test_json", {{"p_data", "text"}}, 200, "\"text\""},
      {"test_who", json::object(), 200, "\"" + device.userId + "\""},
      {"test_ranked", {{"p_min", 3}}, 200, ""},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->rpc(device.accessToken, c.name, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.json(), json::parse(c.answer)) << c.name;
    }
  }
  // Set-returning functions take select, filters, order and limit like tables.
  const HttpAnswer ranked = api->http.post("/rest/v1/rpc/test_ranked?select=id,name&order=rank.desc&limit=1",
                                           {{"p_min", 1}}, api->userHeaders(device.accessToken));
  ASSERT_EQ(ranked.status, 200u);
  EXPECT_EQ(ranked.json(), json::parse(R"([{"id":5,"name":"epsilon"}])"));
  // GET works for functions that change nothing, with arguments in the query.
  const HttpAnswer viaGet = api->http.get("/rest/v1/rpc/test_echo?p_text=x&p_count=2", api->keyHeaders());
  EXPECT_EQ(viaGet.json(), "xx");
  // A composite answer is one object.
  const HttpAnswer registered = api->rpc(device.accessToken, "register_device", {{"p_name", "renamed"}});
  ASSERT_EQ(registered.status, 200u);
  EXPECT_TRUE(registered.json().is_object());
  EXPECT_EQ(registered.json()["id"], device.deviceId);
}

TEST_F(RestProtocol, RpcRefusals) {
  const Device device = api->newDevice();
  const std::string lonely = api->signInAnonymously()["access_token"];
  struct Case {
    std::string token;
    std::string name;
    json body;
    unsigned status;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {device.accessToken, "test_refuse", json::object(), 400, "P0001", "not_available"},
      // The anonymous role may not call device procedures: 401 for anon, 403 for a signed-in role.
      {"", "heartbeat", json::object(), 401, "42501", "permission denied for function heartbeat"},
      {device.accessToken, "client_requirements", {{"p_platform", "windows"}, {"p_build", "seven"}}, 400, "22P02", ""},
      {device.accessToken, "request_connection", {{"p_computer_id", "000000000"}}, 400, "P0001", ""},
      {device.accessToken, "no_such_function", json::object(), 404, "PGRST202",
       "Could not find the function public.no_such_function() in the schema cache"},
      {device.accessToken,
       "test_echo",
       {{"p_wrong", "x"}},
       404,
       "PGRST202",
       "Could not find the function public.test_echo(p_wrong) in the schema cache"},
      {device.accessToken, "end_session", {{"p_session_id", "not-a-uuid"}, {"p_reason", "user"}}, 400, "22P02", ""},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->rpc(c.token, c.name, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    EXPECT_EQ(answer.json()["code"], c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.json()["message"], c.message) << c.name;
    }
    EXPECT_TRUE(answer.json().contains("details") && answer.json().contains("hint")) << c.name;
  }
  EXPECT_EQ(api->rpc(device.accessToken, "test_refuse").json()["hint"], "try later");
  // GET runs read-only: a function that writes is refused there.
  const HttpAnswer written = api->http.get("/rest/v1/rpc/test_write", api->userHeaders(device.accessToken));
  EXPECT_EQ(written.status, 405u);
  EXPECT_EQ(written.json()["code"], "25006");
  // A signed-in login without a device: the procedure's own refusal.
  const HttpAnswer heartbeat = api->rpc(lonely, "heartbeat");
  EXPECT_EQ(heartbeat.status, 400u) << heartbeat.body;
  // Bodies that are not JSON objects.
  for (const std::string body : {"{", "[1,2]", "\"text\""}) {
    const HttpAnswer answer =
        api->http.request("POST", "/rest/v1/rpc/test_nothing", api->userHeaders(device.accessToken), body);
    EXPECT_EQ(answer.status, 400u) << body;
    EXPECT_EQ(answer.json()["code"], "PGRST102");
  }
}

TEST_F(RestProtocol, TableReadsWithFiltersOrderAndLimit) {
  struct Case {
    std::string query;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"test_items", {1, 2, 3, 5}},
      {"test_items?id=eq.3", {3}},
      {"test_items?id=neq.3&order=id", {1, 2, 5}},
      {"test_items?rank=gt.1&order=rank.asc", {1, 5}},
      {"test_items?rank=gte.3&rank=lte.4", {1}},
      {"test_items?id=in.(1,5,9)&order=id.desc", {5, 1}},
      {"test_items?note=is.null&order=id", {1}},
      {"test_items?rank=not.is.null&order=id", {1, 3, 5}},
      {"test_items?name=like.*ta&order=id", {2}},
      {"test_items?name=ilike.A*", {1}},
      {"test_items?note=eq.z%2Cw", {5}},
      {"test_items?order=rank.desc", {2, 5, 1, 3}},
      {"test_items?order=rank.desc.nullslast", {5, 1, 3, 2}},
      {"test_items?order=rank.asc.nullsfirst", {2, 3, 1, 5}},
      {"test_items?order=rank.asc&limit=2", {3, 1}},
      {"test_items?order=id&limit=2&offset=1", {2, 3}},
      {"test_items?name=eq.nobody", {}},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->read("", c.query);
    ASSERT_EQ(answer.status, 200u) << c.query << " " << answer.body;
    EXPECT_EQ(ids(answer), c.ids) << c.query;
  }
  const HttpAnswer ranged = api->read("", "test_items?order=id&limit=2&offset=1");
  EXPECT_EQ(ranged.header("content-range"), "1-2/*");
  EXPECT_EQ(api->read("", "test_items?name=eq.nobody").header("content-range"), "*/*");
  const HttpAnswer counted = api->read("", "test_items?order=id&limit=2", {{"Prefer", "count=exact"}});
  EXPECT_EQ(counted.status, 206u);
  EXPECT_EQ(counted.header("content-range"), "0-1/4");

  const HttpAnswer selected = api->read("", "test_items?select=id,label:name&id=eq.1");
  EXPECT_EQ(selected.json(), json::parse(R"([{"id":1,"label":"alpha"}])"));
}

TEST_F(RestProtocol, SingleObjectAccept) {
  const std::map<std::string, std::string> single = {{"Accept", "application/vnd.pgrst.object+json"}};
  const HttpAnswer one = api->read("", "test_items?id=eq.3", single);
  ASSERT_EQ(one.status, 200u);
  EXPECT_EQ(one.json()["name"], "gamma");
  for (const std::string query : {"test_items?id=eq.42", "test_items"}) {
    const HttpAnswer answer = api->read("", query, single);
    EXPECT_EQ(answer.status, 406u) << query;
    EXPECT_EQ(answer.json()["code"], "PGRST116");
    EXPECT_EQ(answer.json()["message"], "Cannot coerce the result to a single JSON object");
  }
  EXPECT_EQ(api->read("", "test_items?id=eq.42", single).json()["details"], "The result contains 0 rows");
}

TEST_F(RestProtocol, RowSecurityDecidesWhatEachCallerSees) {
  const Device a = api->newDevice("a");
  const Device b = api->newDevice("b");
  database->admin("insert into public.test_items values (10, '" + a.userId + "', 'a-only', 1, null)");
  EXPECT_EQ(ids(api->read(a.accessToken, "test_items?id=gte.10")), std::vector<int>{10});
  EXPECT_EQ(ids(api->read(b.accessToken, "test_items?id=gte.10")), std::vector<int>{});
  EXPECT_EQ(ids(api->read("", "test_items?id=gte.10")), std::vector<int>{});
  // The real tables: each device reads its own device row only.
  const HttpAnswer own = api->read(a.accessToken, "devices?select=id,computer_id");
  ASSERT_EQ(own.status, 200u);
  ASSERT_EQ(own.json().size(), 1u);
  EXPECT_EQ(own.json()[0]["id"], a.deviceId);
  EXPECT_EQ(api->read(b.accessToken, "devices?id=eq." + a.deviceId).json(), json::array());
  // No grant at all for the anonymous role.
  const HttpAnswer anonymous = api->read("", "devices");
  EXPECT_EQ(anonymous.status, 401u);
  EXPECT_EQ(anonymous.json()["code"], "42501");
}

TEST_F(RestProtocol, BadRequestsAreClearErrors) {
  struct Case {
    std::string query;
    unsigned status;
    std::string code;
  };
  const Case cases[] = {
      {"no_such_table", 404, "PGRST205"},
      {"test_items?nope=eq.1", 400, "42703"},
      {"test_items?select=id,nope", 400, "42703"},
      {"test_items?order=nope.desc", 400, "42703"},
      {"test_items?id=like", 400, "PGRST100"},
      {"test_items?id=between.1", 400, "PGRST100"},
      {"test_items?order=id.sideways", 400, "PGRST100"},
      {"test_items?limit=-1", 400, "PGRST100"},
      {"test_items?select=id::text", 400, "PGRST100"},
      {"test_items?id=eq.notanumber", 400, "22P02"},
      {"test_items?id=in.(1,2", 400, "PGRST100"},
      {"test_items;drop", 404, "PGRST205"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->read("", c.query);
    EXPECT_EQ(answer.status, c.status) << c.query << " " << answer.body;
    EXPECT_EQ(answer.json()["code"], c.code) << c.query;
  }
  const HttpAnswer profile = api->read("", "test_items", {{"Accept-Profile", "private"}});
  EXPECT_EQ(profile.status, 406u);
  EXPECT_EQ(profile.json()["code"], "PGRST106");
  EXPECT_EQ(api->http.request("DELETE", "/rest/v1/test_items?id=eq.1", api->keyHeaders()).status, 405u);
  // Still there.
  EXPECT_EQ(ids(api->read("", "test_items?id=eq.1")), std::vector<int>{1});
}

TEST_F(RestProtocol, KeysAndTokensAreChecked) {
  const std::string secret = server->jwtSecret();
  EXPECT_EQ(api->http.get("/rest/v1/test_items").json()["message"], "No API key found in request");
  EXPECT_EQ(api->http.get("/rest/v1/test_items", {{"apikey", "sb_publishable_wrong"}}).json()["message"],
            "Invalid API key");
  // The key may also come as a query parameter.
  EXPECT_EQ(api->http.get("/rest/v1/test_items?id=eq.1&apikey=" + server->publishableKey()).status, 200u);

  struct Case {
    std::string token;
    std::string code;
  };
  const Case cases[] = {
      {"garbage", "PGRST301"},
      {signJwt({{"role", "authenticated"}, {"exp", 4102444800}}, "not the secret, not the secret, not it"), "PGRST301"},
      {signJwt({{"role", "authenticated"}, {"exp", 1}}, secret), "PGRST303"},
      {signJwt({{"role", "postgres"}, {"exp", 4102444800}}, secret), "PGRST301"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->read(c.token, "test_items");
    EXPECT_EQ(answer.status, 401u) << c.code;
    EXPECT_EQ(answer.json()["code"], c.code);
    EXPECT_NE(answer.header("www-authenticate").find("invalid_token"), std::string::npos);
  }
  // The service key reads past row security.
  database->admin(
      "insert into public.test_items values (20, '00000000-0000-4000-8000-000000000001', 'hidden', 1, null) on "
      "conflict do nothing");
  EXPECT_EQ(ids(api->http.get("/rest/v1/test_items?id=eq.20", {{"apikey", server->secretKey()}})),
            std::vector<int>{20});
}

}  // namespace
}  // namespace quelma::server::testing
