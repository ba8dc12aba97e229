#pragma once
// Quelma's desktop entry, from the one template the package, the run command and the autostart
// entry share (packaging/quelma.desktop.in, compiled in): the program to start is filled in, with
// the quoting and escaping the desktop entry format asks for.

#include <QString>
#include <utility>
#include <vector>

namespace quelma::plugin {

// The entry that starts `program` (an absolute path) with a link as its argument.
QString desktopEntry(const QString& program);
// The settings a launch carries in its environment (name, value), which a later start of the same
// build needs too: the profile and the settings file the run command's launcher passes.
using LaunchSettings = std::vector<std::pair<QString, QString>>;
// The same entry with what an autostart entry adds. With `settings`, the program is started
// through env(1) with them, so the copy that starts at login is the one that asked for it.
QString autostartEntry(const QString& program, const LaunchSettings& settings = {});

// `path` as one argument of the Exec key: quoted, with the field-code and string escapes.
QString execArgument(const QString& path);

}  // namespace quelma::plugin
