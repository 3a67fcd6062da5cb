#include "asset_paths.h"

#include <QRegularExpression>

namespace {

const QString s_appIdPrefix = QStringLiteral(LAUNCHER_APP_ID_PREFIX);

bool hasDrive(const QString &path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':')
           && ((path.at(0) >= QLatin1Char('a') && path.at(0) <= QLatin1Char('z'))
               || (path.at(0) >= QLatin1Char('A') && path.at(0) <= QLatin1Char('Z')));
}

// The system ends a file name at a NUL: the name would stand for a shorter one, which may be
// another file's.
bool hasNul(const QString &path)
{
    return path.contains(QChar::Null);
}

// What separates the names of a path on one system or another.
const QRegularExpression &pathSeparators()
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return separators;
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
           && !hasDrive(name) && !hasNul(name);
}

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || hasDrive(path) || hasNul(path)) {
        return false;
    }
    return !path.split(pathSeparators()).contains(QLatin1String(".."));
}

bool isAppListFileName(const QString &name)
{
    const QString listFile = QString::fromLatin1(appListFileName);
    return name == listFile || name.startsWith(listFile + QLatin1Char('.'));
}

QUrl relativeUrl(const QString &path)
{
    QByteArrayList segments;
    for (const QString &segment : path.split(QLatin1Char('/')))
        segments << QUrl::toPercentEncoding(segment);
    return QUrl(QString::fromLatin1(segments.join('/')), QUrl::StrictMode);
}

bool isUnder(const QUrl &url, const QUrl &base)
{
    const QString basePath = base.path(QUrl::FullyEncoded);
    const QString folder = basePath.left(basePath.lastIndexOf(QLatin1Char('/')) + 1);
    // A server takes dot segments, also percent-encoded ones, as steps up or in place; one on
    // Windows also between backslashes, as names are checked.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(pathSeparators());
    const bool hasDotSegment =
        segments.contains(QLatin1String(".")) || segments.contains(QLatin1String(".."));
    return url.isValid() && base.isValid() && url.scheme() == base.scheme()
           && url.host() == base.host() && url.port() == base.port()
           && url.userInfo() == base.userInfo() && !folder.isEmpty() && !hasDotSegment
           && url.path(QUrl::FullyEncoded).startsWith(folder);
}

} // namespace Launcher::Internal
