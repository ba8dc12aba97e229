#include "server/tests/support/api.h"

#include <stdexcept>

namespace quelma::server::testing {

std::map<std::string, std::string> Api::keyHeaders() const {
  return {{"apikey", _server.publishableKey()}, {"X-Supabase-Api-Version", "2024-01-01"}};
}

std::map<std::string, std::string> Api::userHeaders(const std::string& token) const {
  auto headers = keyHeaders();
  headers["Authorization"] = "Bearer " + token;
  return headers;
}

HttpAnswer Api::auth(const std::string& method, const std::string& path, const nlohmann::json& body,
                     const std::string& token) const {
  auto headers = token.empty() ? keyHeaders() : userHeaders(token);
  if (method == "GET") return http.request("GET", "/auth/v1" + path, headers);
  headers["Content-Type"] = "application/json";
  return http.request(method, "/auth/v1" + path, headers, body.dump());
}

HttpAnswer Api::rpc(const std::string& token, const std::string& name, const nlohmann::json& body) const {
  return http.post("/rest/v1/rpc/" + name, body, token.empty() ? keyHeaders() : userHeaders(token));
}

HttpAnswer Api::read(const std::string& token, const std::string& pathAndQuery,
                     const std::map<std::string, std::string>& extra) const {
  auto headers = token.empty() ? keyHeaders() : userHeaders(token);
  for (const auto& [name, value] : extra) headers[name] = value;
  return http.get("/rest/v1/" + pathAndQuery, headers);
}

nlohmann::json Api::signInAnonymously() const {
  const HttpAnswer answer = auth("POST", "/signup", {{"data", nlohmann::json::object()}});
  if (answer.status != 200) throw std::runtime_error("anonymous sign-in failed: " + answer.body);
  return answer.json();
}

Device Api::newDevice(const std::string& name) const {
  const nlohmann::json session = signInAnonymously();
  Device device;
  device.accessToken = session["access_token"];
  device.refreshToken = session["refresh_token"];
  device.userId = session["user"]["id"];
  const HttpAnswer registered = rpc(device.accessToken, "register_device", {{"p_name", name}});
  if (registered.status != 200) throw std::runtime_error("register_device failed: " + registered.body);
  const nlohmann::json row = registered.json();
  device.deviceId = row["id"];
  device.computerId = row["computer_id"];
  return device;
}

Device Api::linkedDevice(const std::string& name) const {
  Device device = newDevice(name);
  static int counter = 0;
  const std::string email = "owner." + std::to_string(++counter) + "." + device.deviceId.substr(0, 8) + "@example.com";
  if (auth("POST", "/signup", {{"email", email}, {"password", "owner secret"}}).status != 200) {
    throw std::runtime_error("account sign-up failed");
  }
  const HttpAnswer account =
      auth("POST", "/verify", {{"type", "signup"}, {"email", email}, {"token", lastCode(email)}});
  if (account.status != 200) throw std::runtime_error("account verify failed: " + account.body);
  const HttpAnswer code = rpc(device.accessToken, "begin_account_link");
  if (code.status != 200) throw std::runtime_error("begin_account_link failed: " + code.body);
  const HttpAnswer linked = rpc(account.json()["access_token"], "complete_account_link", {{"p_code", code.json()}});
  if (linked.status != 204) throw std::runtime_error("complete_account_link failed: " + linked.body);
  return device;
}

nlohmann::json Api::outbox(const std::string& email) const {
  return http.get("/test/v1/outbox?email=" + email, keyHeaders()).json()["messages"];
}

std::string Api::lastCode(const std::string& email, const std::string& type) const {
  const nlohmann::json messages = outbox(email);
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (type.empty() || (*it)["type"] == type) return (*it)["code"];
  }
  throw std::runtime_error("no mail to " + email);
}

std::string Api::openSession(const Device& controller, const Device& host) const {
  const HttpAnswer request = rpc(controller.accessToken, "request_connection", {{"p_computer_id", host.computerId}});
  if (request.status != 200) throw std::runtime_error("request_connection failed: " + request.body);
  const HttpAnswer accepted = rpc(host.accessToken, "respond_to_connection_request",
                                  {{"p_request_id", request.json()["id"]}, {"p_accept", true}});
  if (accepted.status != 200) throw std::runtime_error("accept failed: " + accepted.body);
  return accepted.json()["id"];
}

std::string Api::websocketTarget(const std::string& apikey) const {
  return "/realtime/v1/websocket?apikey=" + (apikey.empty() ? _server.publishableKey() : apikey) + "&vsn=1.0.0";
}

}  // namespace quelma::server::testing
