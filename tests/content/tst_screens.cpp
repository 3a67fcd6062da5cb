// Qt Quick tests of the main screen, the application panel and its scrolling,
// driven against the real application list and a recording stand-in for the
// launcher core.
#include "app_list_model.h"
#include "coredouble.h"
#include "messagerecorder.h"

#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(contentPlugin)

namespace {

struct DemoApp
{
    const char *slug;
    const char *title;
    const char *availableVersion;
    const char *installedVersion;
    const char *logo;
    const char *logoColor; // nullptr: no logo file on disk
};

// Row 2 needs its catalogue strings encoded in a URL; row 3 would step out of
// the download folder.
constexpr DemoApp demoApps[] = {
    {"alpha", "Alpha", "1.0", "", "logo.png", "#00ff00"},
    {"beta", "Beta", "2.1", "2.1", "logo.png", "#0000ff"},
    {"gamma #1", "Gamma", "3.0", "", "logo?.png", "#ffff00"},
    {"..", "Escape", "0.1", "", "logo.png", nullptr},
};

} // namespace

class ScreensSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const DemoApp &app : demoApps) {
            if (!app.logoColor)
                continue;
            const QDir folder(m_downloads.filePath(QString::fromUtf8(app.slug)));
            folder.mkpath(QStringLiteral("."));
            QImage logo(72, 72, QImage::Format_RGB32);
            logo.fill(QColor(QString::fromLatin1(app.logoColor)));
            logo.save(folder.filePath(QString::fromUtf8(app.logo)), "PNG");
        }
    }

    // Each test file gets an engine of its own, with a fresh list and core.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_log)
            m_log = std::make_unique<MessageRecorder>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *model = new AppListModel(engine);
        for (const DemoApp &app : demoApps) {
            model->addOrUpdateApp(
                {{QStringLiteral("appSlug"), QString::fromUtf8(app.slug)},
                 {QStringLiteral("appTitle"), QString::fromUtf8(app.title)},
                 {QStringLiteral("appAvailableVersion"), QString::fromUtf8(app.availableVersion)},
                 {QStringLiteral("appInstalledVersion"), QString::fromUtf8(app.installedVersion)},
                 {QStringLiteral("logo"), QString::fromUtf8(app.logo)}});
        }
        auto *core = new CoreDouble(QUrl::fromLocalFile(m_downloads.path()), model, engine);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("appList"), model);
        context->setContextProperty(QStringLiteral("core"), core);
        context->setContextProperty(QStringLiteral("log"), m_log.get());
        const QString screenshot = qEnvironmentVariable("LAUNCHER_SCREENSHOT");
        context->setContextProperty(QStringLiteral("screenshotPath"), screenshot);
    }

    void cleanupTestCase()
    {
        m_log.reset();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    }

private:
    QTemporaryDir m_downloads;
    std::unique_ptr<MessageRecorder> m_log;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_screens, ScreensSetup)

#include "tst_screens.moc"
