#pragma once
// Outgoing mail: SMTP when a mail server is set, else an outbox folder.

#include "server/src/config/config.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quelma::server {

// Outgoing mail. With a mail server in the settings, messages go out over SMTP from a thread of
// their own (a slow or absent mail server never holds up an answer, and an answer takes as long
// whether or not a mail was sent); without one they go to a folder, one JSON file per message
// (readable by its owner only), which the test endpoint and `scripts/local-backend mail` read.
class Mailer {
public:
  explicit Mailer(std::string folder, SmtpSettings smtp = {});
  ~Mailer();
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  struct Message {
    std::string to;
    std::string type;  // signup, recovery, magiclink, email_change, reauthentication
    std::string code;  // the six-digit code
    std::string link;  // the e-mail link carrying a token hash instead of the code
  };

  // Outbox: writes the message, throwing std::runtime_error when it cannot. Mail server: queues
  // it; a message that cannot be delivered after the configured tries is logged and dropped.
  void send(const Message& message);

  // The stored messages to `to`, oldest first; nothing for an empty address (the outbox holds
  // everyone's live codes).
  nlohmann::json messagesTo(const std::string& to) const;

  // The message as it goes over SMTP (headers and body, CRLF line ends).
  static std::string smtpText(const Message& message, const std::string& from);

  // Most messages waiting for the mail server; later ones are dropped (and logged).
  static constexpr std::size_t maxQueued = 1000;

private:
  void writeToOutbox(const Message& message);
  void deliverLoop();
  // One message with retries; answers false when every try failed.
  bool deliver(const Message& message);

  std::string _folder;
  SmtpSettings _smtp;
  mutable std::mutex _mutex;

  std::mutex _queueMutex;
  std::condition_variable _queueChanged;
  std::deque<Message> _queue;
  bool _stopping = false;
  std::atomic<bool> _abort{false};  // ends a delivery in progress at shutdown
  std::thread _sender;
};

}  // namespace quelma::server
