#pragma once

#include <QString>
#include <QUrl>

namespace Launcher::Internal {

// The application list's file in the data folder, which it shares with the applications' folders.
inline constexpr char appListFileName[] = "modelData.json";

// The folder that holds one application's files on the package server, relative to its base.
QString appPackageFolder(const QString &slug);

// Server-supplied names must stay inside the folder they are placed in.
bool isSafeFolderName(const QString &name);
bool isSafeRelativePath(const QString &path);
// Whether name is the list's file or one of its companions beside it, all named after it and a
// dot (set-aside copies, the save's temporary file, the lock): no application folder may take it.
bool isAppListFileName(const QString &name);

// A relative URL for a path of names, each '/'-separated segment percent-encoded: no name can
// turn into a scheme, a query or a fragment of the request.
QUrl relativeUrl(const QString &path);

// Whether url asks the server of base for something in base's folder or below it.
bool isUnder(const QUrl &url, const QUrl &base);

} // namespace Launcher::Internal
