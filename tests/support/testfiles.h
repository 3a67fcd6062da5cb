#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace TestSupport {

// The file's bytes. A file that cannot be read gives "<missing>", so that it never
// passes for an expected content, not even an empty one.
QByteArray readFile(const QString &path);

// Writes content to path, making the folders above it first; true when every byte was
// written. Permissions, when given, become the file's whole mode.
bool writeFile(const QString &path, const QByteArray &content,
               QFileDevice::Permissions permissions = {});

// Points HOME, XDG_DATA_HOME and TMPDIR into folders below root (made as needed) and turns on
// the test mode of QStandardPaths, so that a test touches no real per-user folder.
bool isolateUserFolders(const QString &root);

} // namespace TestSupport
