/*
 * File helpers for tests: reading with a sentinel for unreadable files, writing with parent
 * folders and an optional mode, and moving per-user folders of this process and its later children
 * into a test folder.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace TestSupport {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    // A folder that cannot be made shows up as the open below failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    // Empty permissions mean none were asked for, so the file keeps the mode it was created with.
    return !permissions || file.setPermissions(permissions);
}

bool isolateUserFolders(const QString &root)
{
    const QDir dir(root);
    if (!dir.mkpath(QStringLiteral("home")) || !dir.mkpath(QStringLiteral("tmp")))
        return false;
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home/data"))));
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
    // Test mode makes QStandardPaths give test-specific locations, which now lie below the
    // redirected home.
    QStandardPaths::setTestModeEnabled(true);
    return true;
}

} // namespace TestSupport
