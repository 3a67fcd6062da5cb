#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class AssetDownloaderData;

// Downloads an assets file and every file it lists into a local folder, one
// run at a time, reporting progress as it goes.
class AssetDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl downloadBase READ downloadBase WRITE setDownloadBase NOTIFY downloadBaseChanged)
    Q_PROPERTY(QUrl preferredLocalDownloadDir READ preferredLocalDownloadDir WRITE
                   setPreferredLocalDownloadDir NOTIFY preferredLocalDownloadDirChanged)
    Q_PROPERTY(QUrl offlineAssetsFilePath READ offlineAssetsFilePath WRITE setOfflineAssetsFilePath
                   NOTIFY offlineAssetsFilePathChanged)
    Q_PROPERTY(
        QString jsonFileName READ jsonFileName WRITE setJsonFileName NOTIFY jsonFileNameChanged)
    Q_PROPERTY(QString zipFileName READ zipFileName WRITE setZipFileName NOTIFY zipFileNameChanged)
    Q_PROPERTY(QString expectedAppSlug READ expectedAppSlug WRITE setExpectedAppSlug NOTIFY
                   expectedAppSlugChanged)
    Q_PROPERTY(QUrl localDownloadDir READ localDownloadDir NOTIFY localDownloadDirChanged)

public:
    explicit AssetDownloader(QObject *parent = nullptr);
    ~AssetDownloader() override;

    QUrl downloadBase() const;
    void setDownloadBase(const QUrl &downloadBase);

    QUrl preferredLocalDownloadDir() const;
    void setPreferredLocalDownloadDir(const QUrl &url);

    QUrl offlineAssetsFilePath() const;
    void setOfflineAssetsFilePath(const QUrl &offlineAssetsFilePath);

    QString jsonFileName() const;
    void setJsonFileName(const QString &jsonFileName);

    QString zipFileName() const;
    void setZipFileName(const QString &zipFileName);

    // When not empty, an application index naming another application fails the run before
    // any of its files is written. Catalogues are not checked.
    QString expectedAppSlug() const;
    void setExpectedAppSlug(const QString &expectedAppSlug);

    QUrl localDownloadDir() const;

    Q_INVOKABLE QStringList networkErrors() const;
    Q_INVOKABLE QStringList sslErrors() const;

public slots:
    void start();

signals:
    void started();
    void finished(bool success);
    void progressChanged(int progressValue, int progressMaximum, const QString &progressText);
    void localDownloadDirChanged(const QUrl &url);
    void downloadBaseChanged(const QUrl &);
    void preferredLocalDownloadDirChanged(const QUrl &url);
    void offlineAssetsFilePathChanged(const QUrl &);
    void jsonFileNameChanged(const QString &);
    void zipFileNameChanged(const QString &);
    void expectedAppSlugChanged(const QString &);
    void appRecordReceived(QVariantMap appData);
    void appExecutableReceived(QString slug, QString executable);

protected:
    // Lets a subclass map the offline-file setting before it is opened.
    virtual QUrl offlineFileUrl(const QUrl &url) const;

private:
    friend class AssetDownloaderData;
    std::unique_ptr<AssetDownloaderData> m_data;
};
