#pragma once
// An account store in memory, for tests.
#include <optional>
#include <string>

#include "app/backend/account/account_store.h"

namespace quelma {

class MemoryAccountStore final : public AccountStore {
public:
  std::optional<std::string> readSession() override { return session; }
  void writeSession(const std::string& text) override { session = text; }
  void removeSession() override { session.reset(); }
  bool readPendingUnlink() override { return pendingUnlink; }
  void writePendingUnlink(bool pending) override { pendingUnlink = pending; }

  std::optional<std::string> session;
  bool pendingUnlink = false;
};

}  // namespace quelma
