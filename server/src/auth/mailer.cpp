#include "server/src/auth/mailer.h"

#include "server/src/base/crypto.h"
#include "server/src/base/time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quelma::server {
namespace {

std::string subjectFor(const std::string& type) {
  if (type == "signup") return "Confirm your signup";
  if (type == "recovery") return "Reset your password";
  if (type == "magiclink") return "Your sign-in code";
  if (type == "email_change") return "Confirm your new e-mail address";
  if (type == "reauthentication") return "Confirm it is you";
  return "Your code";
}

}  // namespace

void Mailer::send(const Message& message) {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(micros));
  const nlohmann::json body = {
      {"to", message.to},
      {"type", message.type},
      {"subject", subjectFor(message.type)},
      {"code", message.code},
      {"link", message.link},
      {"text", subjectFor(message.type) + ": enter the code " + message.code + " or open " + message.link},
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

nlohmann::json Mailer::messagesTo(const std::string& to) const {
  std::vector<std::filesystem::path> files;
  std::lock_guard lock(_mutex);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(_folder, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& file : files) {
    std::ifstream stream(file);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    nlohmann::json message = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!message.is_object()) continue;
    if (!to.empty() && message.value("to", "") != to) continue;
    out.push_back(std::move(message));
  }
  return out;
}

}  // namespace quelma::server
