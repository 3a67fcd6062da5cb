#include "app_core.h"
#include "app_list_model.h"
#include "asset_downloader.h"
#include "process_lock_file.h"
#include "scratch_folder.h"
#include "signal_quitter.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngineExtensionPlugin>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>
// Debug builds define QT_QML_DEBUG, and then this header switches QML debugging
// on during static initialisation, before any engine exists.
#include <QtQml/qqmldebug.h>

#include <memory>

#include <cerrno>

Q_IMPORT_QML_PLUGIN(contentPlugin)

using Launcher::Internal::LockOwner;
using Launcher::Internal::ProcessLockFile;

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

// Said when the folder cannot be taken: by whom it is held, or why it cannot be locked.
void reportLockRefused(const ProcessLockFile &lock, const QString &folder)
{
    const LockOwner &owner = lock.owner();
    if (lock.error() == EACCES || lock.error() == EPERM) {
        qCritical().noquote() << "Cannot lock the data folder" << folder << ": permission denied";
    } else if (lock.error() != 0) {
        qCritical().noquote() << QStringLiteral("Cannot lock the data folder %1: %2 (%3)")
                                     .arg(folder, lock.path(), lock.errorString());
    } else if (!owner.isKnown()) {
        qCritical().noquote()
            << QStringLiteral("Cannot lock the data folder %1: its lock file names no owner and "
                              "cannot be taken over; if no launcher is starting on it, remove %2")
                   .arg(folder, lock.path());
    } else if (!owner.isOnThisHost()) {
        // Whether that process still runs cannot be seen from here.
        qCritical().noquote() << QStringLiteral(
                                     "The data folder %1 is locked by a launcher on the host %2 "
                                     "(process id %3); if none runs there any more, remove %4")
                                     .arg(folder, owner.host)
                                     .arg(owner.processId)
                                     .arg(lock.path());
    } else {
        qCritical().noquote()
            << QStringLiteral("Another launcher (process id %1) is using the data folder %2; "
                              "close it first")
                   .arg(owner.processId)
                   .arg(folder);
    }
}

// Two launchers on one data folder would each save their whole list over the other's
// installs. Null, with the reason said, when the folder is taken or cannot be locked.
std::unique_ptr<ProcessLockFile> lockDataFolder()
{
    const QString listFile = AppListModel::filePath();
    const QString folder = QFileInfo(listFile).path();
    QDir().mkpath(folder);
    // Named after the list, a name no application folder can take.
    auto lock = std::make_unique<ProcessLockFile>(listFile + QStringLiteral(".lock"));
    if (lock->tryLock(ProcessLockFile::Mode::CreateOrTakeOver) != ProcessLockFile::Result::Taken) {
        reportLockRefused(*lock, folder);
        return nullptr;
    }
    const LockOwner &owner = lock->owner();
    if (owner.isKnown() && !owner.isOnThisHost()) {
        // A data folder on a network share: the system here may not see the lock that a
        // launcher on that host holds, so the file stays as that launcher's.
        lock->release();
        reportLockRefused(*lock, folder);
        return nullptr;
    }
    if (!lock->created() && !owner.isKnown()) {
        qWarning().noquote() << QStringLiteral("The lock file %1 names no owner (a launcher ended "
                                               "while writing it); taken over")
                                    .arg(lock->path());
    }
    if (!lock->writeOwner()) {
        reportLockRefused(*lock, folder);
        return nullptr;
    }
    return lock;
}

} // namespace

int main(int argc, char *argv[])
{
    configureQtEnvironment();

    QGuiApplication app(argc, argv);
    // Taken before the list is read and held until after its last save.
    const std::unique_ptr<ProcessLockFile> dataFolderLock = lockDataFolder();
    if (!dataFolderLock)
        return EXIT_FAILURE;
    // A big leftover takes longer to remove than the window may wait; the pool is waited for
    // when the program ends.
    QThreadPool::globalInstance()->start(&Launcher::Internal::ScratchFolder::removeLeftovers);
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
