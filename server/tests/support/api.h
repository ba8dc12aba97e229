#pragma once

#include "server/tests/support/clients.h"
#include "server/tests/support/test_backend.h"

#include <string>

namespace quelma::server::testing {

// A signed-in device: its session and its registered device row.
struct Device {
  std::string accessToken;
  std::string refreshToken;
  std::string userId;
  std::string deviceId;
  std::string computerId;
};

// Calls of the hosted API as the app makes them, against one test server.
class Api {
public:
  explicit Api(const TestServer& server) : _server(server), http(server.port()) {}

  std::map<std::string, std::string> keyHeaders() const;
  std::map<std::string, std::string> userHeaders(const std::string& token) const;

  HttpAnswer auth(const std::string& method, const std::string& path, const nlohmann::json& body,
                  const std::string& token = "") const;
  HttpAnswer rpc(const std::string& token, const std::string& name,
                 const nlohmann::json& body = nlohmann::json::object()) const;
  HttpAnswer read(const std::string& token, const std::string& pathAndQuery,
                  const std::map<std::string, std::string>& extra = {}) const;

  nlohmann::json signInAnonymously() const;
  Device newDevice(const std::string& name = "test device") const;
  // A device linked to a fresh e-mail account (viewing and controlling need one).
  Device linkedDevice(const std::string& name = "linked device") const;

  // The newest code mailed to the address (fails the test when there is none).
  std::string lastCode(const std::string& email, const std::string& type = "") const;
  nlohmann::json outbox(const std::string& email) const;

  // A session between two fresh devices: answers the session id.
  std::string openSession(const Device& controller, const Device& host) const;

  std::string websocketTarget(const std::string& apikey = "") const;

  const TestServer& _server;
  HttpClient http;
};

}  // namespace quelma::server::testing
