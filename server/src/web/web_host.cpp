#include "server/src/web/web_host.h"

#include "server/src/base/log.h"

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <fstream>
#include <regex>
#include <sstream>

namespace quelma::server {
namespace {

constexpr std::string_view linkAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr std::uintmax_t maxFileBytes = 4 * 1024 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An escaped "/" or "\" would let a name reach another folder once decoded: never served.
bool hasEncodedSeparator(std::string_view raw) {
  for (std::size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    const char a = raw[i + 1];
    const char b = static_cast<char>(raw[i + 2] | 0x20);
    if ((a == '2' && b == 'f') || (a == '5' && b == 'c') || (a == '0' && b == '0')) return true;
  }
  return false;
}

std::string contentTypeFor(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

// The websocket origin of the host the browser asked for, for connect-src; nothing when the Host
// header is not a plain host name or address (it is copied into a header, so it is checked).
std::string websocketSources(const RequestContext& context) {
  static const std::regex hostPattern("^([A-Za-z0-9.-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])(:[0-9]{1,5})?$");
  const auto host = context.header("host");
  if (!host || !std::regex_match(*host, hostPattern)) return "";
  return " ws://" + *host + " wss://" + *host;
}

void secure(HttpResponse& response, const RequestContext& context) {
  response.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
               "media-src 'self' blob: mediastream:; connect-src 'self'" +
                   websocketSources(context) + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Frame-Options", "DENY");
  response.set("Cross-Origin-Opener-Policy", "same-origin");
}

HttpResponse plain(http::status status, const std::string& text) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-cache");
  response.body() = "<!doctype html><meta charset=\"utf-8\"><title>" + text + "</title><p>" + text + "</p>\n";
  response.prepare_payload();
  return response;
}

// The page's scheme link names its code, so the app opens from it even where scripts do not run.
// Only a code that passed the alphabet check gets here: ten lower-case letters and digits, which
// nothing in HTML reads specially.
HttpResponse withCode(HttpResponse page, const std::string& code) {
  if (page.result() != http::status::ok) return page;
  std::string& body = page.body();
  static const std::string placeholder = "{code}";
  for (auto at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder, at + code.size())) {
    body.replace(at, placeholder.size(), code);
  }
  page.prepare_payload();
  return page;
}

}  // namespace

bool isLinkCode(std::string_view text) {
  if (text.size() != 10) return false;
  for (char c : text) {
    if (linkAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::filesystem::path defaultWebRoot() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto installed = self.parent_path().parent_path() / "share" / "quelma-server" / "web";
    if (std::filesystem::is_directory(installed, error)) return installed;
  }
#ifdef QUELMA_SOURCE_WEB_DIR
  return QUELMA_SOURCE_WEB_DIR;
#else
  return "/usr/share/quelma-server/web";
#endif
}

WebHost::WebHost(std::filesystem::path root, std::string publishableKey) : _root(std::move(root)) {
  // The publishable key is public by design (every app carries it); the page needs it as apikey.
  _config = nlohmann::json{{"publishableKey", std::move(publishableKey)}}.dump();
}

bool WebHost::owns(std::string_view path) {
  return startsWith(path, "/j/") || startsWith(path, "/s/") || startsWith(path, "/web/");
}

HttpResponse WebHost::handle(const RequestContext& context) const {
  HttpResponse response = [&] {
    const auto method = context.request.method();
    const std::string& path = context.target.path;
    const auto raw = context.request.target();
    if (hasEncodedSeparator(std::string_view(raw.data(), raw.size())) || path.find("..") != std::string::npos ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
      return plain(http::status::not_found, "Not found");
    }
    if (method != http::verb::get) {
      HttpResponse refused = plain(http::status::method_not_allowed, "Method not allowed");
      refused.set(http::field::allow, "GET");
      return refused;
    }
    if (startsWith(path, "/j/") || startsWith(path, "/s/")) {
      // A link may end in "/" (the app reads it so too).
      std::string code = path.substr(3);
      if (code.size() == 11 && code.back() == '/') code.pop_back();
      if (!isLinkCode(code)) return plain(http::status::not_found, "Not found");
      return withCode(file(path[1] == 'j' ? "join.html" : "viewer.html", true), code);
    }
    const std::string name = path.substr(5);  // after "/web/"
    if (name == "config.json") {
      HttpResponse config = jsonTextResponse(http::status::ok, _config);
      config.set(http::field::cache_control, "no-cache");
      return config;
    }
    // Flat names of the kinds the pages use; the pages themselves only through their links.
    static const std::regex assetName("^[a-z0-9][a-z0-9_-]{0,63}\\.(js|css|svg|png|ico)$");
    if (!std::regex_match(name, assetName)) return plain(http::status::not_found, "Not found");
    return file(name, false);
  }();
  secure(response, context);
  return response;
}

HttpResponse WebHost::file(const std::string& name, bool page) const {
  const std::filesystem::path path = _root / name;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return plain(http::status::not_found, "Not found");
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > maxFileBytes) return plain(http::status::not_found, "Not found");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  if (!in && !in.eof()) {
    logError("web: cannot read " + path.string());
    return plain(http::status::not_found, "Not found");
  }
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, contentTypeFor(name));
  // Pages are always checked again (a new release must not meet an old script); the files they
  // load keep a few minutes.
  response.set(http::field::cache_control, page ? "no-cache" : "public, max-age=300");
  response.body() = body.str();
  response.prepare_payload();
  return response;
}

}  // namespace quelma::server
