#pragma once
// The product's web pages on the backend's own origin: "/j/<code>" (an invite link that opens the
// app), "/s/<code>" (the browser viewer of a share link) and their static files under "/web/".
// The pages are fixed files that read the code from their own address; the one thing from the
// request written into them is the code of their scheme link, and only after the alphabet check.

#include "server/src/http/message.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quelma::server {

// Ten characters of the link alphabet (no 0, 1, i, l, o).
bool isLinkCode(std::string_view text);

// Where the pages live when no setting names a folder: beside the installed program
// (<prefix>/share/quelma-server/web), else the source tree the program was built from.
std::filesystem::path defaultWebRoot();

class WebHost {
public:
  WebHost(std::filesystem::path root, std::string publishableKey);

  // Whether the path is the web host's to answer (everything under "/j/", "/s/" and "/web/").
  static bool owns(std::string_view path);

  HttpResponse handle(const RequestContext& context) const;

private:
  HttpResponse file(const std::string& name, bool page) const;

  std::filesystem::path _root;
  std::string _config;  // the pages' settings, as JSON text
};

}  // namespace quelma::server
