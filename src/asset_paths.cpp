#include "asset_paths.h"

#include <QRegularExpression>

namespace {

const QString s_appIdPrefix = QStringLiteral(LAUNCHER_APP_ID_PREFIX);

bool hasDrive(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return drive.match(path).hasMatch();
}

} // namespace

namespace Launcher::Internal {

QString appPackageFolder(const QString &slug)
{
    return s_appIdPrefix + QLatin1Char('.') + slug + QLatin1Char('/');
}

bool isSafeFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !hasDrive(name);
}

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || hasDrive(path)) {
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return !path.split(separators).contains(QLatin1String(".."));
}

} // namespace Launcher::Internal
