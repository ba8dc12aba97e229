#pragma once
// What the headless end-to-end runs share: a fresh database and quelma-server, the programs'
// settings file, account logins put in place before a copy starts, and the programs' logs kept
// when a test fails.
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/tests/support/test_backend.h"
#include "tests/e2e/link_account.h"

namespace quelma::testing {

class BackendEndToEnd : public ::testing::Test {
protected:
  void SetUp() override { startBackend(); }

  void TearDown() override {
    if (HasFailure()) {
      folder.setAutoRemove(false);
      std::cerr << "logs kept in " << folder.path().toStdString() << "\n";
    }
  }

  // `overrides` is merged into the server's configuration; `webHost` as in writeClientSettings.
  void startBackend(nlohmann::json overrides = nlohmann::json::object(),
                    const std::optional<std::string>& webHost = std::nullopt) {
    database = std::make_unique<server::testing::TestDatabase>();
    server = std::make_unique<server::testing::TestServer>(*database, std::move(overrides));
    settings = server->writeClientSettings(folder.filePath("client.json").toStdString(), webHost);
  }

  QString home(const std::string& profile) const { return folder.path() + "/" + QString::fromStdString(profile); }

  // The copy's account login, in place before it starts; it then links its own device (a link
  // made behind a signed-out copy's back would be undone by it).
  void seedAccount(const std::string& profile) {
    static int counter = 0;
    const std::string email = profile + "-" + std::to_string(++counter) + "@example.com";
    EXPECT_EQ(testing::seedAccount(server->url(), server->publishableKey(), email, "a long e2e secret 1",
                                   home(profile) + "/data/Quelma/shared_preferences.json", profile),
              "");
  }

  void waitForLink(const std::string& computerId) {
    EXPECT_EQ(testing::waitForLink(database->adminUrl(), computerId), "");
  }

  QTemporaryDir folder;
  std::unique_ptr<server::testing::TestDatabase> database;
  std::unique_ptr<server::testing::TestServer> server;
  std::string settings;
};

}  // namespace quelma::testing
