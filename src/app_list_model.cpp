#include "app_list_model.h"

#include "asset_helpers.h"
#include "asset_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

constexpr const char *modelFileName = Launcher::Internal::appListFileName;
constexpr char setAsideSuffix[] = ".bad";

QString storageLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Every copy set aside is kept: the first as modelData.json.bad, later ones numbered.
bool moveAside(const QString &path)
{
    constexpr int attempts = 1000;
    for (int number = 0; number < attempts; ++number) {
        const QString asidePath =
            number == 0 ? path + QLatin1String(setAsideSuffix)
                        : QStringLiteral("%1.%2%3").arg(path, QString::number(number),
                                                        QLatin1String(setAsideSuffix));
        // Refuses a name that is taken, so no earlier copy is replaced.
        if (QFile::rename(path, asidePath))
            return true;
    }
    return false;
}

// A folder or a pipe where the list belongs: it cannot be read as the list, and no save can
// replace it.
bool isNoRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
}

} // namespace

AppRecord::AppRecord(const QVariantMap &data)
    : m_slug(data.value(QStringLiteral("appSlug")).toString())
    , m_title(data.value(QStringLiteral("appTitle")).toString())
    , m_description(data.value(QStringLiteral("appDescription")).toString())
    , m_logo(data.value(QStringLiteral("logo")).toString())
    , m_logoHash(data.value(QStringLiteral("logoHash")).toString())
    , m_availableVersion(data.value(QStringLiteral("appAvailableVersion")).toString())
    , m_installedVersion(data.value(QStringLiteral("appInstalledVersion")).toString())
    , m_executable(data.value(QStringLiteral("appExecutable")).toString())
{
}

QVariantMap AppRecord::toVariantMap() const
{
    return {{QStringLiteral("appSlug"), m_slug},
            {QStringLiteral("appTitle"), m_title},
            {QStringLiteral("appDescription"), m_description},
            {QStringLiteral("appInstalledVersion"), m_installedVersion},
            {QStringLiteral("logo"), m_logo},
            {QStringLiteral("logoHash"), m_logoHash},
            {QStringLiteral("appExecutable"), m_executable}};
}

void AppRecord::setLogo(const QString &logo, const QString &logoHash)
{
    m_logo = logo;
    m_logoHash = logoHash;
}

class AppListModelPrivate
{
public:
    int indexOfSlug(const QString &slug) const;
    void append(const AppRecord &record);
    QByteArray serialised() const;
    bool setAsideUnreadableFile(const QString &path);

    QList<AppRecord> m_records;
    // The first row of each slug: a catalogue of thousands must not scan the list per record.
    QHash<QString, int> m_rowOfSlug;
    // The file found at start could not be read: it must not be lost to the first save.
    bool m_unreadableFileOnDisk = false;
    // The catalogue delivers its records in bursts while it is parsed; saving at most a few
    // times a second writes the same file as saving after each record, without rewriting the
    // whole list per record (or per burst: thousands of records arrive in many).
    QTimer m_saveTimer;
};

int AppListModelPrivate::indexOfSlug(const QString &slug) const
{
    return m_rowOfSlug.value(slug, -1);
}

void AppListModelPrivate::append(const AppRecord &record)
{
    // A slug listed twice (a hand-edited file) keeps reaching its first row.
    if (!m_rowOfSlug.contains(record.slug()))
        m_rowOfSlug.insert(record.slug(), int(m_records.size()));
    m_records.append(record);
}

QByteArray AppListModelPrivate::serialised() const
{
    QJsonArray array;
    for (const AppRecord &record : m_records)
        array.append(QJsonObject::fromVariantMap(record.toVariantMap()));
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

bool AppListModelPrivate::setAsideUnreadableFile(const QString &path)
{
    if (QFile::exists(path) && !moveAside(path)) {
        qWarning() << "Cannot move the unreadable" << path << "aside so it is not replaced";
        return false;
    }
    m_unreadableFileOnDisk = false;
    return true;
}

AppListModel::AppListModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<AppListModelPrivate>())
{
    d->m_saveTimer.setSingleShot(true);
    d->m_saveTimer.setInterval(250);
    connect(&d->m_saveTimer, &QTimer::timeout, this, &AppListModel::persistData);
}

AppListModel::~AppListModel()
{
    if (d->m_saveTimer.isActive())
        persistData();
}

int AppListModel::rowCount(const QModelIndex &) const
{
    return int(d->m_records.size());
}

QVariant AppListModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= d->m_records.size())
        return {};
    const AppRecord &record = d->m_records.at(index.row());
    switch (role) {
    case TitleRole:
        return record.title();
    case SlugRole:
        return record.slug();
    case ExtIdRole:
        return record.description();
    case AvailableVersionRole:
        return record.availableVersion();
    case LogoRole:
        return record.logo();
    case InstalledVersionRole:
        return record.installedVersion();
    case ExecutableRole:
        return record.executable();
    default:
        return {};
    }
}

QHash<int, QByteArray> AppListModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{TitleRole, "title"},
                                              {SlugRole, "slug"},
                                              {ExtIdRole, "extId"},
                                              {AvailableVersionRole, "availableVersion"},
                                              {LogoRole, "logo"},
                                              {InstalledVersionRole, "installedVersion"},
                                              {ExecutableRole, "executable"}};
    return names;
}

QVariantMap AppListModel::get(int row) const
{
    const QModelIndex modelIndex = index(row, 0);
    if (!modelIndex.isValid())
        return {};
    QVariantMap map;
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromUtf8(it.value()), data(modelIndex, it.key()));
    return map;
}

AppRecord *AppListModel::appAt(int row)
{
    return index(row, 0).isValid() ? &d->m_records[row] : nullptr;
}

void AppListModel::addOrUpdateApp(const QVariantMap &appData)
{
    const AppRecord fetchedApp(appData);
    const int row = d->indexOfSlug(fetchedApp.slug());
    if (row >= 0) {
        // What the user already has stays as it was; only the offer changes.
        d->m_records[row].setAvailableVersion(fetchedApp.availableVersion());
        notifyAllRowsChanged();
    } else {
        const int newRow = rowCount();
        beginInsertRows(QModelIndex(), newRow, newRow);
        d->append(fetchedApp);
        endInsertRows();
    }
    if (!d->m_saveTimer.isActive())
        d->m_saveTimer.start();
}

void AppListModel::setAppExecutable(const QString &slug, const QString &executable)
{
    updateApp(slug, [&executable](AppRecord &record) { record.setExecutable(executable); });
}

void AppListModel::markInstalled(const QString &slug)
{
    updateApp(slug,
              [](AppRecord &record) { record.setInstalledVersion(record.availableVersion()); });
}

void AppListModel::markNotInstalled(const QString &slug)
{
    updateApp(slug, [](AppRecord &record) { record.setInstalledVersion(QString()); });
}

QString AppListModel::filePath()
{
    return QDir(storageLocation()).filePath(QLatin1String(modelFileName));
}

void AppListModel::loadData()
{
    const QString path = filePath();
    QFile file(path);
    if (!file.exists())
        return;
    // Opening a pipe would wait for a writer; the first save moves whatever it is aside.
    if (isNoRegularFile(path)) {
        qWarning() << "Ignoring the application list" << path << ": not a regular file";
        return;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot read the application list" << path << ":" << file.errorString();
        d->m_unreadableFileOnDisk = true;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isArray()) {
        const QString reason = error.error != QJsonParseError::NoError
                                   ? error.errorString()
                                   : QStringLiteral("not a JSON array");
        qWarning() << "Ignoring the application list" << path << ":" << reason;
        d->m_unreadableFileOnDisk = true;
        return;
    }
    beginResetModel();
    const QJsonArray array = document.array();
    for (const QJsonValue &value : array)
        d->append(AppRecord(value.toObject().toVariantMap()));
    endResetModel();
}

void AppListModel::persistData()
{
    d->m_saveTimer.stop();
    const QString location = storageLocation();
    if (location.isEmpty())
        qFatal("Cannot determine settings storage location");
    const QDir directory(location);
    directory.mkpath(directory.absolutePath());
    qDebug() << "settings in" << directory.path();

    const QString path = filePath();
    if ((d->m_unreadableFileOnDisk || isNoRegularFile(path)) && !d->setAsideUnreadableFile(path))
        return;
    // Written whole to a temporary file and renamed, so a failure keeps the previous list.
    // Unbuffered: a buffered save file takes every byte and then commits what a full disk
    // refused when flushing them, which empties the list.
    QSaveFile file(path);
    const QByteArray data = d->serialised();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || !Launcher::Internal::writeAll(file, data.constData(), data.size()) || !file.commit())
        qWarning().noquote().nospace()
            << "Cannot save the application list to " << path << ": " << file.errorString();
}

void AppListModel::updateApp(const QString &slug, const std::function<void(AppRecord &)> &change)
{
    const int row = d->indexOfSlug(slug);
    if (row < 0)
        return;
    change(d->m_records[row]);
    notifyAllRowsChanged();
    persistData();
}

void AppListModel::notifyAllRowsChanged()
{
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}
