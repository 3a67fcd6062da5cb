#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// One application as the catalogue and the installer know it.
class AppRecord
{
public:
    AppRecord() = default;
    explicit AppRecord(const QVariantMap &data);

    // The persisted form: every field but the available version, which only the catalogue
    // knows and which is therefore fetched again on each start.
    QVariantMap toVariantMap() const;

    QString slug() const { return m_slug; }
    void setSlug(const QString &slug) { m_slug = slug; }
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    QString logo() const { return m_logo; }
    QString logoHash() const { return m_logoHash; }
    void setLogo(const QString &logo, const QString &logoHash);
    QString availableVersion() const { return m_availableVersion; }
    void setAvailableVersion(const QString &version) { m_availableVersion = version; }
    QString installedVersion() const { return m_installedVersion; }
    void setInstalledVersion(const QString &version) { m_installedVersion = version; }
    QString executable() const { return m_executable; }
    void setExecutable(const QString &executable) { m_executable = executable; }

private:
    QString m_slug;
    QString m_title;
    QString m_description;
    QString m_logo;
    QString m_logoHash;
    QString m_availableVersion;
    QString m_installedVersion;
    QString m_executable;
};

class AppListModelPrivate;

class AppListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum AppRoles {
        TitleRole = Qt::UserRole,
        SlugRole,
        ExtIdRole,
        AvailableVersionRole,
        LogoRole,
        InstalledVersionRole,
        ExecutableRole
    };
    Q_ENUM(AppRoles)

    explicit AppListModel(QObject *parent = nullptr);
    ~AppListModel() override;

    Q_INVOKABLE int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    Q_INVOKABLE QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int index) const;
    // Valid only until the list changes.
    AppRecord *appAt(int row);

    // Not for the screens: the list changes only through the catalogue and installations.
    void addOrUpdateApp(const QVariantMap &appData);
    void setAppExecutable(const QString &slug, const QString &executable);
    void markInstalled(const QString &slug);
    void markNotInstalled(const QString &slug);
    // modelData.json in the per-user data folder.
    static QString filePath();
    void loadData();
    void persistData();

private:
    void updateApp(const QString &slug, const std::function<void(AppRecord &)> &change);
    void notifyAllRowsChanged();

    std::unique_ptr<AppListModelPrivate> d;
};
