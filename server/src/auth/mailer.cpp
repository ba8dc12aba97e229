#include "server/src/auth/mailer.h"

#include "server/src/base/crypto.h"
#include "server/src/base/log.h"
#include "server/src/base/time.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quelma::server {
namespace {

struct Wording {
  const char* subject;
  const char* purpose;
};

Wording wordingFor(const std::string& type) {
  if (type == "signup") return {"Confirm your signup", "to confirm this e-mail address"};
  if (type == "recovery") return {"Reset your password", "to reset your password"};
  if (type == "magiclink") return {"Your sign-in code", "to sign in"};
  if (type == "email_change") return {"Confirm your new e-mail address", "to confirm this new e-mail address"};
  if (type == "reauthentication") return {"Confirm it is you", "to confirm it is you"};
  return {"Your code", "to continue"};
}

// An address that may stand in an SMTP command and a header: no blanks, no control characters,
// no angle brackets (the auth service only ever sends to addresses it has normalised).
bool safeAddress(const std::string& address) {
  if (address.empty() || address.size() > 320 || address.find('@') == std::string::npos) return false;
  return std::none_of(address.begin(), address.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\\' || c == ',';
  });
}

std::string domainOf(const std::string& address) {
  const auto at = address.rfind('@');
  return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

std::string mailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

struct Upload {
  const std::string* text;
  std::size_t offset = 0;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t room = size * count;
  const std::size_t left = upload->text->size() - upload->offset;
  const std::size_t n = std::min(room, left);
  std::memcpy(buffer, upload->text->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

int abortWhenStopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

Mailer::Mailer(std::string folder, SmtpSettings smtp) : _folder(std::move(folder)), _smtp(std::move(smtp)) {
  if (_smtp.host.empty()) return;
  // Before any other thread exists, as libcurl asks.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  _sender = std::thread([this] { deliverLoop(); });
}

Mailer::~Mailer() {
  if (_smtp.host.empty()) return;
  {
    std::lock_guard lock(_queueMutex);
    _stopping = true;
  }
  _abort = true;
  _queueChanged.notify_all();
  _sender.join();
  curl_global_cleanup();
}

std::string Mailer::smtpText(const Message& message, const std::string& from) {
  const Wording wording = wordingFor(message.type);
  std::string text;
  text += "Date: " + mailDate() + "\r\n";
  text += "From: Quelma <" + from + ">\r\n";
  text += "To: <" + message.to + ">\r\n";
  text += "Subject: " + std::string(wording.subject) + "\r\n";
  text += "Message-ID: <" + hexEncode(randomBytes(16)) + "@" + domainOf(from) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n";
  text += "Auto-Submitted: auto-generated\r\n";
  text += "\r\n";
  text += "Your code " + std::string(wording.purpose) + ": " + message.code + "\r\n";
  text += "\r\n";
  if (!message.link.empty()) text += "Or open this link: " + message.link + "\r\n\r\n";
  text += "The code works once and only for a while. If you did not ask for it, you can ignore this mail.\r\n";
  return text;
}

void Mailer::send(const Message& message) {
  if (!safeAddress(message.to)) throw std::runtime_error("refusing to mail an address that is not plain");
  if (_smtp.host.empty()) {
    writeToOutbox(message);
    return;
  }
  {
    std::lock_guard lock(_queueMutex);
    if (_queue.size() >= maxQueued) {
      logError("mail: " + std::to_string(maxQueued) + " messages are waiting for the mail server; the " + message.type +
               " mail to " + message.to + " is dropped");
      return;
    }
    _queue.push_back(message);
  }
  _queueChanged.notify_one();
}

void Mailer::writeToOutbox(const Message& message) {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(micros));
  const Wording wording = wordingFor(message.type);
  const nlohmann::json body = {
      {"to", message.to},
      {"type", message.type},
      {"subject", wording.subject},
      {"code", message.code},
      {"link", message.link},
      {"text", std::string(wording.subject) + ": enter the code " + message.code + " or open " + message.link},
      {"sent_at", isoMicros(now)},
  };
  const std::string text = body.dump(2);
  const std::filesystem::path path =
      std::filesystem::path(_folder) / (std::string(stamp) + "-" + hexEncode(randomBytes(4)) + ".json");
  std::lock_guard lock(_mutex);
  if (std::filesystem::create_directories(_folder)) {
    std::filesystem::permissions(_folder, std::filesystem::perms::owner_all);
  }
  // The message holds a live code: only the server's own user may read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write to the mail outbox " + _folder);
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the mail outbox " + _folder);
  }
}

void Mailer::deliverLoop() {
  for (;;) {
    Message message;
    {
      std::unique_lock lock(_queueMutex);
      _queueChanged.wait(lock, [this] { return _stopping || !_queue.empty(); });
      if (_stopping) {
        if (!_queue.empty()) {
          logWarning("mail: stopping with " + std::to_string(_queue.size()) + " messages not sent");
        }
        return;
      }
      message = std::move(_queue.front());
      _queue.pop_front();
    }
    deliver(message);
  }
}

bool Mailer::deliver(const Message& message) {
  const std::string text = smtpText(message, _smtp.from);
  const std::string url = std::string(_smtp.security == "tls" ? "smtps://" : "smtp://") + _smtp.host + ":" +
                          std::to_string(_smtp.port) + "/" + domainOf(_smtp.from);
  const std::string where = _smtp.host + ":" + std::to_string(_smtp.port);
  std::string lastError;
  for (int attempt = 1; attempt <= _smtp.attempts; ++attempt) {
    CURL* curl = curl_easy_init();
    if (!curl) {
      lastError = "libcurl could not start";
    } else {
      char errors[CURL_ERROR_SIZE] = {0};
      Upload upload{&text};
      curl_slist* recipients = curl_slist_append(nullptr, ("<" + message.to + ">").c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
      curl_easy_setopt(curl, CURLOPT_USE_SSL,
                       static_cast<long>(_smtp.security == "none" ? CURLUSESSL_NONE : CURLUSESSL_ALL));
      if (!_smtp.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, _smtp.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, _smtp.password.c_str());
      }
      curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + _smtp.from + ">").c_str());
      curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
      curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(_smtp.timeoutSeconds));
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(_smtp.timeoutSeconds, 10)));
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &_abort);
      const CURLcode result = curl_easy_perform(curl);
      curl_slist_free_all(recipients);
      curl_easy_cleanup(curl);
      if (result == CURLE_OK) {
        // Who gets mail is nobody's business at info level: the address only at debug.
        logInfo("mail: " + message.type + " mail handed to " + where);
        logDebug("mail: that " + message.type + " mail went to " + message.to);
        return true;
      }
      lastError = errors[0] ? errors : curl_easy_strerror(result);
    }
    if (attempt < _smtp.attempts) {
      logWarning("mail: try " + std::to_string(attempt) + " of " + std::to_string(_smtp.attempts) + " to send the " +
                 message.type + " mail to " + message.to + " through " + where + " failed: " + lastError);
      std::unique_lock lock(_queueMutex);
      if (_queueChanged.wait_for(lock, std::chrono::seconds(_smtp.retrySeconds), [this] { return _stopping; })) break;
    }
  }
  logError("mail: could not send the " + message.type + " mail to " + message.to + " through " + where + " after " +
           std::to_string(_smtp.attempts) + " tries: " + lastError);
  return false;
}

nlohmann::json Mailer::messagesTo(const std::string& to) const {
  nlohmann::json out = nlohmann::json::array();
  if (to.empty()) return out;
  std::vector<std::filesystem::path> files;
  std::lock_guard lock(_mutex);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(_folder, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream stream(file);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    nlohmann::json message = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!message.is_object() || !message.contains("to") || !message["to"].is_string()) continue;
    if (message["to"].get<std::string>() != to) continue;
    out.push_back(std::move(message));
  }
  return out;
}

}  // namespace quelma::server
