#pragma once
// The quelma:// link scheme, registered for the current user: links a person opens in a browser
// or a mail start this program with the link as its one argument. The keys under
// HKCU\Software\Classes\quelma are written at start-up of a normal (installed, not one-shot)
// launch, and only where they differ from what is there, so a start changes nothing when nothing
// moved and a copy moved elsewhere takes the links over.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quelma::runner {

inline constexpr const wchar_t* kLinkSchemeKey = L"Software\\Classes\\quelma";

struct LinkSchemeUnchanged {};
struct LinkSchemeWritten {};
// The system's error code (or ERROR_BAD_PATHNAME for a path we refuse to register).
struct LinkSchemeFailed {
  std::int64_t code = 0;
};
using LinkSchemeResult = std::variant<LinkSchemeUnchanged, LinkSchemeWritten, LinkSchemeFailed>;

// The open command for `programPath`: the path in double quotes (a path with spaces must not read
// as another program followed by arguments), then the link as one quoted argument.
std::wstring linkSchemeCommand(const std::wstring& programPath);

// Makes `programPath` (a full path, this program's own) the handler of quelma:// links for the
// current user. A path that is not absolute, or holds a double quote or a control character, is
// refused: it could not be quoted safely.
LinkSchemeResult registerLinkScheme(const std::wstring& programPath);

// This program's full path, or nothing.
std::optional<std::wstring> thisProgramPath();

}  // namespace quelma::runner
