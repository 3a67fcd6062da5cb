#include "app_core.h"
#include "app_list_model.h"
#include "asset_downloader.h"
#include "signal_quitter.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngineExtensionPlugin>
#include <QUrl>
#include <QVariant>
// Debug builds define QT_QML_DEBUG, and then this header switches QML debugging
// on during static initialisation, before any engine exists.
#include <QtQml/qqmldebug.h>

Q_IMPORT_QML_PLUGIN(contentPlugin)

namespace {

// Must run before any Qt object exists: the values are read once.
void configureQtEnvironment()
{
    qputenv("QT_QUICK_CONTROLS_CONF", ":/qtquickcontrols2.conf");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
}

// The root window's functions are untyped JavaScript: every argument goes as a QVariant.
template<typename... Args>
void callRootFunction(QQmlApplicationEngine &engine, const char *function, Args... args)
{
    const QList<QObject *> roots = engine.rootObjects();
    if (roots.isEmpty())
        return;
    QMetaObject::invokeMethod(roots.first(), function, Q_ARG(QVariant, QVariant(args))...);
}

void wireDownloaderToRootWindow(QGuiApplication &app, QQmlApplicationEngine &engine,
                                AssetDownloader *downloader)
{
    QObject::connect(downloader, &AssetDownloader::progressChanged, &app,
                     [&engine](int value, int maximum, const QString &text) {
                         callRootFunction(engine, "downloadProgress", value, maximum, text);
                     });
    QObject::connect(downloader, &AssetDownloader::started, &app,
                     [&engine] { callRootFunction(engine, "downloadStart"); });
    QObject::connect(downloader, &AssetDownloader::finished, &app, [&engine](bool success) {
        callRootFunction(engine, "downloadComplete");
        qDebug() << "Download run finished; success:" << success;
    });
}

} // namespace

int main(int argc, char *argv[])
{
    configureQtEnvironment();

    QGuiApplication app(argc, argv);
    const SignalQuitter signalQuitter;
    AppCore appCore;
    QQmlApplicationEngine engine;
    // The modules are embedded below this path, which Qt 6.4 does not search by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty("core", &appCore);
    engine.rootContext()->setContextProperty("appList", appCore.model());

    const QUrl url(QStringLiteral("qrc:/qt/qml/Main/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject *object, const QUrl &objectUrl) {
            if (!object && objectUrl == url)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(url);
    if (engine.rootObjects().isEmpty())
        return -1;

    wireDownloaderToRootWindow(app, engine, appCore.downloader());
    appCore.downloader()->start();
    return app.exec();
}
