// The application panel with logos of many pixels, offscreen, against the real application
// list and a stand-in for the launcher core.
#include "app_list_model.h"
#include "coredouble.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <sys/stat.h>

Q_IMPORT_QML_PLUGIN(contentPlugin)

namespace {

constexpr int largeLogoCount = 6;
// Legal: decoded whole, 125 MB, just under Qt's limit for one picture.
constexpr int largeLogoSide = 5600;
// Decoded whole, 144 MB: beyond that limit.
constexpr int bombSide = 6000;

} // namespace

// This process's peak resident memory, which the test sets back to the current one first.
class MemoryProbe : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE bool resetPeak() const
    {
        QFile peak(QStringLiteral("/proc/self/clear_refs"));
        return peak.open(QIODevice::WriteOnly) && peak.write("5") == 1;
    }

    // -1 when it cannot be read.
    Q_INVOKABLE double peakMiB() const
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        static const QRegularExpression peak(QStringLiteral("^VmHWM:\\s+(\\d+) kB$"),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = peak.match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toDouble() / 1024 : -1;
    }
};

// Moves the logos' folders aside and back: with them aside, the panel opens as it does without
// any logo to read, which is what the opening with them is measured against.
class LogoFolders : public QObject
{
    Q_OBJECT

public:
    LogoFolders(const QString &downloads, const QStringList &slugs, QObject *parent)
        : QObject(parent)
        , m_downloads(downloads)
        , m_slugs(slugs)
    {
    }

    Q_INVOKABLE bool setAside(bool aside)
    {
        for (const QString &slug : m_slugs) {
            const QString aSide = slug + QStringLiteral(".aside");
            if (!m_downloads.rename(aside ? slug : aSide, aside ? aSide : slug))
                return false;
        }
        return true;
    }

private:
    QDir m_downloads;
    QStringList m_slugs;
};

class LogosSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_userFoldersIsolated = TestSupport::isolateUserFolders(m_home.path());
        const QDir downloads(m_downloads.path());
        // Solid colours compress to a few hundred kilobytes, as the logos of the fault did.
        const auto saveLogo = [&downloads](const QString &slug, int side, const QColor &colour) {
            QImage logo(side, side, QImage::Format_RGB32);
            logo.fill(colour);
            return downloads.mkpath(slug) && logo.save(downloads.filePath(slug + "/logo.png"));
        };
        // Reading a pipe waits for a writer that never comes.
        const QString pipe = downloads.filePath(QStringLiteral("pipe/logo.png"));
        m_logosReady = saveLogo(QStringLiteral("large-0"), largeLogoSide, QColor(Qt::green))
                       && saveLogo(QStringLiteral("bomb"), bombSide, QColor(Qt::blue))
                       && downloads.mkpath(QStringLiteral("pipe"))
                       && ::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0;
        for (int i = 1; i < largeLogoCount && m_logosReady; ++i) {
            const QString slug = QStringLiteral("large-%1").arg(i);
            m_logosReady = downloads.mkpath(slug)
                           && QFile::copy(downloads.filePath("large-0/logo.png"),
                                          downloads.filePath(slug + "/logo.png"));
        }
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *model = new AppListModel(engine);
        QStringList slugs;
        for (int i = 0; i < largeLogoCount; ++i)
            slugs << QStringLiteral("large-%1").arg(i);
        slugs << QStringLiteral("bomb") << QStringLiteral("pipe");
        for (const QString &slug : std::as_const(slugs)) {
            model->addOrUpdateApp({{QStringLiteral("appSlug"), slug},
                                   {QStringLiteral("appTitle"), slug},
                                   {QStringLiteral("logo"), QStringLiteral("logo.png")}});
        }
        auto *core = new CoreDouble(QUrl::fromLocalFile(m_downloads.path()), model, engine);
        slugs.removeLast(); // the pipe, which cannot be moved while a read of it waits
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("appList"), model);
        context->setContextProperty(QStringLiteral("core"), core);
        context->setContextProperty(QStringLiteral("memory"), new MemoryProbe(engine));
        context->setContextProperty(QStringLiteral("logoFolders"),
                                    new LogoFolders(m_downloads.path(), slugs, engine));
        context->setContextProperty(QStringLiteral("logosReady"),
                                    m_logosReady && m_userFoldersIsolated);
        context->setContextProperty(QStringLiteral("largeLogoCount"), largeLogoCount);
    }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_downloads;
    bool m_userFoldersIsolated = false;
    bool m_logosReady = false;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_screens_logos, LogosSetup)

#include "tst_screens_logos.moc"
