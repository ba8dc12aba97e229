#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace quelma::server {

// Outgoing mail goes to a folder: one JSON file per message (readable by its owner only), since
// the local backend has no mail server. The test endpoint reads the same folder.
class Mailer {
 public:
  explicit Mailer(std::string folder) : _folder(std::move(folder)) {}

  struct Message {
    std::string to;
    std::string type;     // signup, recovery, magiclink, email_change, reauthentication
    std::string code;     // the six-digit code
    std::string link;     // the e-mail link carrying a token hash instead of the code
  };

  // Throws std::runtime_error when the message cannot be written.
  void send(const Message& message);

  // Every stored message to `to` (all when empty), oldest first.
  nlohmann::json messagesTo(const std::string& to) const;

 private:
  std::string _folder;
  mutable std::mutex _mutex;
};

}  // namespace quelma::server
