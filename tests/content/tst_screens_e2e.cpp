// End to end through the screens: the real launcher core installs and starts
// an application of the demo repository served by nginx on loopback.
#include "app_core.h"
#include "app_list_model.h"
#include "asset_downloader.h"
#include "messagerecorder.h"
#include "nginxserver.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest>

#include <memory>

// Sets up QML tests in which the real AppCore drives the screens against a local nginx server. The
// constructor points the XDG folders and the demo marker file into a temporary home before any
// engine exists. applicationAvailable() starts the server on the demo repository and, only when it
// starts, exports its packages URL. Each engine then gets a new core, whose model and downloader
// are exposed to QML along with a file probe, a shared message recorder and the server status.
// serverStarted lets the QML side see a failed server start instead of the setup aborting.
Q_IMPORT_QML_PLUGIN(contentPlugin)

// Lets the QML test look at files the launcher writes.
class FileProbe : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A URL that is not a file: URL becomes an empty path.
    Q_INVOKABLE bool exists(const QUrl &url) const { return QFile::exists(url.toLocalFile()); }
    Q_INVOKABLE bool remove(const QUrl &url) const { return QFile::remove(url.toLocalFile()); }

    // Takes a plain path, not a URL. A file that cannot be opened reads as an empty string, the
    // same result as an empty file.
    Q_INVOKABLE QString readText(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

class EndToEndSetup : public QObject
{
    Q_OBJECT

public:
    EndToEndSetup()
    {
        // Everything the launcher and the started program write stays in here.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(name, m_home.filePath(QString::fromLatin1(name)).toUtf8());
        // The started demo program is expected to write to this file. QML reads it back through
        // readText() at markerPath.
        qputenv("LAUNCHER_DEMO_MARKER", markerPath().toUtf8());
    }

    QString markerPath() const { return m_home.filePath(QStringLiteral("marker.txt")); }

public slots:
    void applicationAvailable()
    {
        m_server = std::make_unique<NginxServer>(QStringLiteral(LAUNCHER_DEMO_REPO));
        m_serverStarted = m_server->start();
        // When the server does not start, LAUNCHER_PACKAGES_BASE keeps whatever value the
        // environment already had.
        if (m_serverStarted)
            qputenv("LAUNCHER_PACKAGES_BASE",
                    m_server->url(QStringLiteral("/packages/")).toEncoded());
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Created once and shared by the engines of all test files.
        if (!m_log)
            m_log = std::make_unique<MessageRecorder>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The core is parented to the engine, so it is deleted with that engine. The next test
        // file gets a new one.
        auto *core = new AppCore(engine);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("core"), core);
        context->setContextProperty(QStringLiteral("appList"), core->model());
        context->setContextProperty(QStringLiteral("downloader"), core->downloader());
        context->setContextProperty(QStringLiteral("log"), m_log.get());
        context->setContextProperty(QStringLiteral("files"), new FileProbe(engine));
        context->setContextProperty(QStringLiteral("serverStarted"), m_serverStarted);
        context->setContextProperty(QStringLiteral("markerPath"), markerPath());
    }

    void cleanupTestCase()
    {
        m_log.reset();
        m_server.reset();
    }

private:
    // Declared first, so it is destroyed last, after the server and the recorder.
    QTemporaryDir m_home;
    std::unique_ptr<NginxServer> m_server;
    bool m_serverStarted = false;
    std::unique_ptr<MessageRecorder> m_log;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_screens_e2e, EndToEndSetup)

#include "tst_screens_e2e.moc"
