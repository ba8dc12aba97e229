#include "app/session/invites/invite_links.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cctype>

namespace quelma {

namespace {

// Links longer than this are not ours; nothing outside is parsed without a bound.
constexpr std::size_t linkLimit = 2048;

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<QUrl> strictUrl(std::string_view text) {
  if (text.empty() || text.size() > linkLimit) return std::nullopt;
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

// "user@" before the host, even an empty one.
bool hasUserInfo(const QUrl& url) {
  return !url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains('@');
}

// The path's segments as they stand (still percent-encoded): "/j/c" gives ["j", "c"], "/j/c/"
// gives ["j", "c", ""], an empty path none.
QStringList pathSegments(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith('/')) path.remove(0, 1);
  if (path.isEmpty()) return {};
  return path.split('/');
}

// The code of a path whose segments after `skip` are exactly the code, or the code and "".
std::optional<std::string> codeOf(const QStringList& segments, qsizetype skip) {
  const qsizetype rest = segments.size() - skip;
  if (rest != 1 && !(rest == 2 && segments.back().isEmpty())) return std::nullopt;
  const std::string code = segments.at(skip).toStdString();
  if (!isInviteCode(code)) return std::nullopt;
  return code;
}

std::optional<std::string> parseCode(std::string_view link, std::string_view webHost, const char* letter) {
  const auto url = strictUrl(trimmed(link));
  if (!url) return std::nullopt;
  if (hasUserInfo(*url)) return std::nullopt;
  const std::string scheme = url->scheme().toLower().toStdString();
  const std::string host = url->host(QUrl::FullyEncoded).toLower().toStdString();
  const int port = url->port(-1);
  if (scheme == "quelma") {
    if (host != letter || port != -1) return std::nullopt;
    return codeOf(pathSegments(*url), 0);
  }
  const auto origin = WebOrigin::parse(webHost);
  if (!origin || scheme != origin->scheme || host != origin->host || port != origin->port.value_or(-1)) {
    return std::nullopt;
  }
  const QStringList segments = pathSegments(*url);
  if (segments.isEmpty() || segments.front() != QString::fromLatin1(letter)) return std::nullopt;
  return codeOf(segments, 1);
}

// The run of alphabet characters starting at `from`.
std::size_t runLength(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && inviteAlphabet.find(text[end]) != std::string_view::npos) ++end;
  return end - from;
}

std::optional<std::string> codeFromProgramName(std::string_view executablePath) {
  const auto slash = executablePath.find_last_of("/\\");
  const std::string name = lower(slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1));
  const auto marker = name.find("quelma-");
  if (marker != std::string::npos) {
    const std::size_t from = marker + 7;
    if (runLength(name, from) == inviteCodeLength) return name.substr(from, inviteCodeLength);
  }
  std::optional<std::string> found;
  std::size_t position = 0;
  while (position < name.size()) {
    const std::size_t length = runLength(name, position);
    if (length == 0) {
      ++position;
      continue;
    }
    if (length == inviteCodeLength) {
      if (found) return std::nullopt;  // two candidates: neither is trusted
      found = name.substr(position, length);
    }
    position += length;
  }
  return found;
}

}  // namespace

std::optional<WebOrigin> WebOrigin::parse(std::string_view webHost) {
  const std::string_view setting = trimmed(webHost);
  if (setting.empty() || setting.size() > linkLimit) return std::nullopt;
  const bool hasScheme = setting.find("://") != std::string_view::npos;
  const auto url = strictUrl(hasScheme ? std::string(setting) : "https://" + std::string(setting));
  if (!url) return std::nullopt;
  WebOrigin origin;
  origin.scheme = url->scheme().toLower().toStdString();
  origin.host = url->host(QUrl::FullyEncoded).toLower().toStdString();
  if (origin.scheme != "https" && origin.scheme != "http") return std::nullopt;
  if (origin.host.empty() || hasUserInfo(*url) || url->hasQuery() || url->hasFragment()) return std::nullopt;
  const QString path = url->path(QUrl::FullyEncoded);
  if (!path.isEmpty() && path != "/") return std::nullopt;
  if (url->port(-1) != -1) origin.port = url->port();
  return origin;
}

std::string WebOrigin::text() const {
  // Appended piece by piece: GCC 12 at -O3 warns (falsely) about a temporary's copy otherwise.
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string result = scheme;
  result += "://";
  if (ipv6) result += '[';
  result += host;
  if (ipv6) result += ']';
  if (port) {
    result += ':';
    result += std::to_string(*port);
  }
  return result;
}

std::string webOriginText(std::string_view webHost) {
  if (const auto origin = WebOrigin::parse(webHost)) return origin->text();
  return "https://" + std::string(webHost);
}

bool servesLegalPages(std::string_view webHost) {
  const auto origin = WebOrigin::parse(webHost);
  if (!origin || origin->scheme != "http") return true;
  return origin->host != "127.0.0.1" && origin->host != "localhost" && origin->host != "::1" && origin->host != "[::1]";
}

std::string inviteUrl(std::string_view webHost, std::string_view code) {
  return webOriginText(webHost) + "/j/" + std::string(code);
}

std::string inviteSchemeUrl(std::string_view code) { return "quelma://j/" + std::string(code); }

std::string shareLinkUrl(std::string_view webHost, std::string_view code) {
  return webOriginText(webHost) + "/s/" + std::string(code);
}

std::string shareLinkSchemeUrl(std::string_view code) { return "quelma://s/" + std::string(code); }

std::optional<std::string> parseInviteCode(std::string_view link, std::string_view webHost) {
  return parseCode(link, webHost, "j");
}

std::optional<std::string> parseShareCode(std::string_view link, std::string_view webHost) {
  return parseCode(link, webHost, "s");
}

std::optional<ParsedLink> parseLink(std::string_view link, std::string_view webHost) {
  if (auto code = parseInviteCode(link, webHost)) return ParsedLink{LinkKind::invite, std::move(*code)};
  if (auto code = parseShareCode(link, webHost)) return ParsedLink{LinkKind::share, std::move(*code)};
  return std::nullopt;
}

std::string linkShape(std::string_view link) {
  const auto url = strictUrl(trimmed(link));
  if (!url) return "not a URL";
  const auto count = pathSegments(*url).size();
  return url->scheme().toLower().toStdString() + "://" + url->host(QUrl::FullyEncoded).toLower().toStdString() + ", " +
         std::to_string(count) + " path segment" + (count == 1 ? "" : "s");
}

std::optional<std::string> launchInviteCode(const std::vector<std::string>& arguments, const Environment& environment,
                                            std::string_view executablePath) {
  std::optional<std::string> fromArguments;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--invite") {
      if (i + 1 < arguments.size()) fromArguments = arguments[i + 1];
      break;
    }
    if (arguments[i].rfind("--invite=", 0) == 0) {
      fromArguments = arguments[i].substr(9);
      break;
    }
  }
  if (fromArguments && isInviteCode(*fromArguments)) return fromArguments;
  if (const auto variable = environment.find("QUELMA_INVITE");
      variable != environment.end() && isInviteCode(variable->second)) {
    return variable->second;
  }
  if (auto fromName = codeFromProgramName(executablePath); fromName && isInviteCode(*fromName)) return fromName;
  return std::nullopt;
}

std::optional<std::string> launchLink(const std::vector<std::string>& arguments, const Environment& environment,
                                      std::string_view executablePath, std::string_view webHost) {
  if (const auto code = launchInviteCode(arguments, environment, executablePath)) return inviteSchemeUrl(*code);
  for (const auto& argument : arguments) {
    if (argument.rfind("-", 0) == 0) continue;
    if (parseLink(argument, webHost)) return argument;
  }
  return std::nullopt;
}

}  // namespace quelma
