#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class AppListModel;
class AssetDownloader;
class AppCorePrivate;

// What the screens drive: the application list, installing an application through the shared
// downloader and starting installed ones.
class AppCore : public QObject
{
    Q_OBJECT
    // The core never moves the downloader's preferred folder, so the screens may bind to it.
    Q_PROPERTY(QUrl downloadBase READ downloadBase CONSTANT)

public:
    explicit AppCore(QObject *parent = nullptr);
    ~AppCore() override;

    AppListModel *model() const;
    AssetDownloader *downloader() const;

    // The local folder that holds one folder per application, as a file URL.
    QUrl downloadBase() const;

    Q_INVOKABLE void installApp(int index);
    Q_INVOKABLE void launchApp(int index);
    // Whether the screens may load the logo at the local file URL logo: not a pipe or the
    // like, nor a picture too large to decode whole, also where they decode it smaller.
    Q_INVOKABLE bool canShowLogo(const QUrl &logo) const;

signals:
    // The installed state of an application was settled: an installation run ended, or a
    // launch found the program gone or unable to start and set the application back to not
    // installed. The screens read the selected application again on it.
    void installationCompleted();

private:
    void startProgram(const QString &slug, const QString &program);
    void offerInstallAgain(const QString &slug, const QString &reason);
    void onExecutableReceived(const QString &slug, const QString &executable);
    void onInstallFinished(const QString &slug, bool success);
    void grantOwnerExecute(const QString &slug, const QString &executable) const;
    QString appFolder(const QString &slug) const;

    std::unique_ptr<AppCorePrivate> d;
};
