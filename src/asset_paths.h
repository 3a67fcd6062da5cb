#pragma once

#include <QString>

namespace Launcher::Internal {

// The folder that holds one application's files on the package server, relative to its base.
QString appPackageFolder(const QString &slug);

// Server-supplied names must stay inside the folder they are placed in.
bool isSafeFolderName(const QString &name);
bool isSafeRelativePath(const QString &path);

} // namespace Launcher::Internal
