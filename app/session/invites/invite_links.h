#pragma once
// The texts of invite and share links, and finding an invite code in how this program was
// started. A code is ten characters of the invite alphabet; nothing else is taken from a link.
//
// The web host is the product's web host setting: a bare host ("quelma.example") means https, or
// an origin with a scheme and port ("http://127.0.0.1:54321") for a backend that serves plain HTTP.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/invites/invite.h"  // isInviteCode
#include "app/config/app_config.h"

namespace quelma {

// The web host setting as an origin: scheme, lower-case host, and the port when one is given.
struct WebOrigin {
  std::string scheme;  // "https" or "http"
  std::string host;
  std::optional<int> port;
  bool operator==(const WebOrigin&) const = default;
  // Nothing when the setting is empty or not a host or http(s) origin.
  static std::optional<WebOrigin> parse(std::string_view webHost);
  // "https://host" or "http://host:port", without a trailing "/".
  std::string text() const;
};

// The origin for links: the parsed web host, or "https://" + the setting as it stands when it
// does not parse (the links are then only as good as the setting).
std::string webOriginText(std::string_view webHost);
// False for a web host that is a plain-http loopback origin: the local backend, which serves no
// privacy or terms pages (their links are then left out).
bool servesLegalPages(std::string_view webHost);

// <origin>/j/<code>
std::string inviteUrl(std::string_view webHost, std::string_view code);
// quelma://j/<code>
std::string inviteSchemeUrl(std::string_view code);
// <origin>/s/<code>
std::string shareLinkUrl(std::string_view webHost, std::string_view code);
// quelma://s/<code>
std::string shareLinkSchemeUrl(std::string_view code);

// The code of an invite link (web form on the web host's origin, or "quelma://j/"), else nothing.
std::optional<std::string> parseInviteCode(std::string_view link, std::string_view webHost);
// The code of a share link (web form "/s/", or "quelma://s/"), else nothing.
std::optional<std::string> parseShareCode(std::string_view link, std::string_view webHost);

enum class LinkKind { invite, share };
struct ParsedLink {
  LinkKind kind = LinkKind::invite;
  std::string code;
  bool operator==(const ParsedLink&) const = default;
};
// An invite or a share link, else nothing.
std::optional<ParsedLink> parseLink(std::string_view link, std::string_view webHost);

// What a log line may say about a link: "not a URL", or scheme + "://" + host + ", " + the number
// of path segments + " path segment(s)". The code never appears.
std::string linkShape(std::string_view link);

// The invite code of this launch: "--invite <code>" / "--invite=<code>", else QUELMA_INVITE, else
// the program file's name ("quelma-<code>.exe"). Candidates that are not codes are skipped.
std::optional<std::string> launchInviteCode(const std::vector<std::string>& arguments, const Environment& environment,
                                            std::string_view executablePath);

// The link this launch was started with: the launch invite code as a scheme link, else the first
// bare argument that is itself an invite or share link (the desktop entry passes the opened link).
std::optional<std::string> launchLink(const std::vector<std::string>& arguments, const Environment& environment,
                                      std::string_view executablePath, std::string_view webHost);

}  // namespace quelma
