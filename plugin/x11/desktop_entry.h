#pragma once
// Quelma's desktop entry, from the one template the package, the run command and the autostart
// entry share (packaging/quelma.desktop.in, compiled in): the program to start is filled in, with
// the quoting and escaping the desktop entry format asks for.

#include <QString>

namespace quelma::plugin {

// The entry that starts `program` (an absolute path) with a link as its argument.
QString desktopEntry(const QString& program);
// The same entry with what an autostart entry adds.
QString autostartEntry(const QString& program);

// `path` as one argument of the Exec key: quoted, with the field-code and string escapes.
QString execArgument(const QString& path);

}  // namespace quelma::plugin
