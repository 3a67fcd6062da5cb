/*
 * Tests the application list model against its JSON list file in the per-user data folder. HOME
 * points at a temporary folder and Qt's test paths are switched on once, and each test starts with
 * the data folder removed. Tests feed catalogue records, installation marks, loads and explicit
 * saves into the model, then compare rows, model signals and the exact bytes on disk. FullDisk
 * makes writes fail as on a full disk so a failed save can be shown to leave the previous list
 * whole. The last test fixes which methods the model's meta-object exposes to screens.
 */
#include "app_list_model.h"
#include "filesizelimit.h"
#include "requiredtool.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

#include <optional>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Resolved on every call, so it follows the HOME and test mode set in initTestCase.
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString modelFilePath()
{
    return QDir(dataFolder()).filePath(QStringLiteral("modelData.json"));
}

// A failing QVERIFY here returns only from this helper; the failure is recorded but the calling
// test carries on.
void writeModelFile(const QByteArray &content)
{
    QVERIFY(writeFile(modelFilePath(), content));
}

// A record as the catalogue delivers it, with every field derived from slug and title: "alpha",
// "Alpha" gives description "Alpha does things", executable "bin/alpha", logo "alpha.png" and
// logoHash "hash-alpha". It never carries appInstalledVersion.
QVariantMap catalogueRecord(const QString &slug, const QString &title, const QString &version)
{
    return {{QStringLiteral("appSlug"), slug},
            {QStringLiteral("appTitle"), title},
            {QStringLiteral("appDescription"), title + QStringLiteral(" does things")},
            {QStringLiteral("appAvailableVersion"), version},
            {QStringLiteral("appExecutable"), QStringLiteral("bin/") + slug},
            {QStringLiteral("logo"), slug + QStringLiteral(".png")},
            {QStringLiteral("logoHash"), QStringLiteral("hash-") + slug}};
}

// Reads each row through get(), so slugs come back in row order and a row without a slug shows as
// an empty string.
QStringList slugsOf(const AppListModel &model)
{
    QStringList slugs;
    for (int row = 0; row < model.rowCount(); ++row)
        slugs << model.get(row).value(QStringLiteral("slug")).toString();
    return slugs;
}

// Every write past a few bytes fails as on a full disk: the data folder becomes a tmpfs with
// no room left (as root, who may mount one), or the process may write no file past a limit.
class FullDisk
{
public:
    enum Kind { FullFilesystem, FileSizeLimit };

    explicit FullDisk(Kind kind)
        : m_kind(kind)
    {
    }
    // The limit is dropped and the filler deleted first. Only a tmpfs this object mounted is
    // unmounted, and everything written onto it goes with it.
    ~FullDisk()
    {
        makeRoom();
        if (m_mounted)
            umount(QFile::encodeName(dataFolder()).constData());
    }

    // Not copyable, since two copies would each unmount the same folder.
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    // The previous list goes in first, while there is room for it.
    bool fill(const QByteArray &previousList)
    {
        // The previous list is written before the limit exists. The limit is its size plus 64
        // bytes: the 21-byte list in the full-disk test gives 85, far below a fifty-app list.
        if (m_kind == FileSizeLimit) {
            if (!writeFile(modelFilePath(), previousList))
                return false;
            m_limit.emplace(rlim_t(previousList.size()) + 64);
            return m_limit->isSet();
        }
        // The mount point must exist before mounting; mounting needs root, and any failure reports
        // false.
        if (!QDir().mkpath(dataFolder())
            || mount("tmpfs", QFile::encodeName(dataFolder()).constData(), "tmpfs", 0, "size=64k")
                   != 0)
            return false;
        m_mounted = true;
        // Written after mounting so the previous list lives on the 64k tmpfs itself.
        if (!writeFile(modelFilePath(), previousList))
            return false;
        QFile filler(fillerPath());
        // Unbuffered, so each write reaches the filesystem and the loop ends at the first short or
        // failed write, leaving less than one 4096-byte block free.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        return true;
    }

    // Room again: the limit or the filler goes, the data stays where it is.
    void makeRoom()
    {
        // Both steps do nothing when there is nothing to undo, so the test may call this and the
        // destructor call it again.
        m_limit.reset();
        if (m_mounted)
            QFile::remove(fillerPath());
    }

private:
    static QString fillerPath() { return QDir(dataFolder()).filePath(QStringLiteral("filler")); }

    Kind m_kind;
    std::optional<TestSupport::FileSizeLimit> m_limit;
    // Tells makeRoom that a filler exists and the destructor that there is a mount to undo.
    bool m_mounted = false;
};

} // namespace

class TestAppListModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstStartCreatesTheFile();
    void pendingSaveIsWrittenOnDestruction();
    void catalogueAppendsNewAndRefreshesOnlyTheOfferOfKnown();
    void rolesAndGet();
    void savedFileHasTheSevenKeysIndented();
    void restartForgetsTheOfferButKeepsTheInstallation();
    void loadKeepsDuplicatesAndNonObjects();
    void unknownSlugChangesNothing();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void noRegularFileInPlaceOfTheList_data();
    void noRegularFileInPlaceOfTheList();
    void failedSaveKeepsThePreviousFile();
    void saveOnAFullDiskKeepsThePreviousList_data();
    void saveOnAFullDiskKeepsThePreviousList();
    void screensReachOnlyTheReadingFunctions();

private:
    // Temporary home for the whole run, removed with the test object.
    QTemporaryDir m_home;
};

void TestAppListModel::initTestCase()
{
    QVERIFY(m_home.isValid());
    // HOME is set before test mode is enabled so every standard path resolves inside the temporary
    // home; the check proves it before any test writes.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dataFolder().startsWith(m_home.path()));
}

void TestAppListModel::init()
{
    // Each test starts with no list file and no data folder at all.
    QDir(dataFolder()).removeRecursively();
}

void TestAppListModel::firstStartCreatesTheFile()
{
    AppListModel model;
    model.loadData();
    QCOMPARE(model.rowCount(), 0);
    // Loading with no file creates nothing, not even the folder.
    QVERIFY(!QFileInfo::exists(dataFolder()));

    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    model.addOrUpdateApp(catalogueRecord("beta", "Beta", "1.0"));
    // The save may come later from the event loop, so the count is polled until it matches or the
    // timeout passes.
    QTRY_COMPARE(QJsonDocument::fromJson(readFile(modelFilePath())).array().size(), 2);
}

void TestAppListModel::pendingSaveIsWrittenOnDestruction()
{
    {
        AppListModel model;
        model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
        model.addOrUpdateApp(catalogueRecord("beta", "Beta", "1.0"));
    }
    // No event loop ran, yet the file is complete right after the model is destroyed.
    QCOMPARE(QJsonDocument::fromJson(readFile(modelFilePath())).array().size(), 2);
}

void TestAppListModel::catalogueAppendsNewAndRefreshesOnlyTheOfferOfKnown()
{
    AppListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    model.addOrUpdateApp(catalogueRecord("beta", "Beta", "1.0"));
    model.addOrUpdateApp(catalogueRecord("gamma", "Gamma", "1.0"));
    QCOMPARE(slugsOf(model), QStringList({"alpha", "beta", "gamma"}));
    QCOMPARE(inserted.size(), 3);
    // New slugs only append rows; no dataChanged is emitted for them.
    QCOMPARE(changed.size(), 0);

    // Only the offered version should come from a record for a known slug; its title, logo and
    // installed version are meant to be ignored.
    QVariantMap renamed = catalogueRecord("beta", "Beta Renamed", "2.0");
    renamed.insert(QStringLiteral("logo"), QStringLiteral("new.png"));
    renamed.insert(QStringLiteral("appInstalledVersion"), QStringLiteral("9.9"));
    model.addOrUpdateApp(renamed);

    QCOMPARE(model.rowCount(), 3);
    const QVariantMap beta = model.get(1);
    QCOMPARE(beta.value("availableVersion").toString(), QStringLiteral("2.0"));
    QCOMPARE(beta.value("title").toString(), QStringLiteral("Beta"));
    QCOMPARE(beta.value("logo").toString(), QStringLiteral("beta.png"));
    QCOMPARE(beta.value("installedVersion").toString(), QString());
    // Every row, every role: the screens re-read all of them.
    QCOMPARE(changed.size(), 1);
    // A single dataChanged spans row 0 to the last row, 2, and its empty role list stands for all
    // roles.
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 2);
    QVERIFY(changed.at(0).at(2).value<QList<int>>().isEmpty());

    // A record without a slug is kept once, under the empty slug.
    model.addOrUpdateApp({});
    // This record also has no slug, so it updates the row added by the empty record rather than
    // adding one.
    model.addOrUpdateApp({{QStringLiteral("appAvailableVersion"), QStringLiteral("3")}});
    QCOMPARE(slugsOf(model), QStringList({"alpha", "beta", "gamma", ""}));
    QCOMPARE(model.get(3).value("availableVersion").toString(), QStringLiteral("3"));
}

void TestAppListModel::rolesAndGet()
{
    AppListModel model;
    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));

    const QHash<int, QByteArray> names = model.roleNames();
    // Seven roles numbered up from Qt::UserRole (256): title 256, extId 258, executable 262 as the
    // last.
    QCOMPARE(names.size(), 7);
    QCOMPARE(names.value(256), QByteArray("title"));
    QCOMPARE(names.value(258), QByteArray("extId"));
    QCOMPARE(names.value(262), QByteArray("executable"));

    const QModelIndex first = model.index(0);
    // The extId role holds the description.
    QCOMPARE(model.data(first, AppListModel::ExtIdRole).toString(),
             QStringLiteral("Alpha does things"));
    QVERIFY(!model.data(first, Qt::DisplayRole).isValid());
    // Neither DisplayRole nor a role past the last one has a value.
    QVERIFY(!model.data(first, AppListModel::ExecutableRole + 1).isValid());

    // get() uses the role names as keys and gives an empty string, not a missing key, for the
    // installed version.
    const QVariantMap expected{
        {"title", "Alpha"},          {"slug", "alpha"},        {"extId", "Alpha does things"},
        {"availableVersion", "1.0"}, {"installedVersion", ""}, {"logo", "alpha.png"},
        {"executable", "bin/alpha"}};
    QCOMPARE(model.get(0), expected);
    // Rows out of range give an empty map from get() and a null pointer from appAt().
    QVERIFY(model.get(-1).isEmpty());
    QVERIFY(model.get(1).isEmpty());
    QVERIFY(!model.appAt(1));
    // logoHash has no role; it is reached only through the record.
    QCOMPARE(model.appAt(0)->logoHash(), QStringLiteral("hash-alpha"));
}

void TestAppListModel::savedFileHasTheSevenKeysIndented()
{
    AppListModel model;
    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    model.addOrUpdateApp(catalogueRecord("beta", "Beta", "2.0"));
    // Read straight after this call with no polling, so marking an app installed writes the file
    // at once; beta's installed version becomes its offered 2.0.
    model.markInstalled(QStringLiteral("beta"));

    // Keys are in alphabetical order as QJsonObject keeps them, indented by four spaces with a
    // final newline, and appAvailableVersion is absent: the offer is never saved.
    const QByteArray expected = R"([
    {
        "appDescription": "Alpha does things",
        "appExecutable": "bin/alpha",
        "appInstalledVersion": "",
        "appSlug": "alpha",
        "appTitle": "Alpha",
        "logo": "alpha.png",
        "logoHash": "hash-alpha"
    },
    {
        "appDescription": "Beta does things",
        "appExecutable": "bin/beta",
        "appInstalledVersion": "2.0",
        "appSlug": "beta",
        "appTitle": "Beta",
        "logo": "beta.png",
        "logoHash": "hash-beta"
    }
]
)";
    QCOMPARE(readFile(modelFilePath()), expected);
}

void TestAppListModel::restartForgetsTheOfferButKeepsTheInstallation()
{
    {
        AppListModel model;
        model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
        // The executable override and the installed version both survive the restart.
        model.setAppExecutable(QStringLiteral("alpha"), QStringLiteral("bin/run"));
        model.markInstalled(QStringLiteral("alpha"));
    }
    AppListModel model;
    model.loadData();
    QCOMPARE(model.rowCount(), 1);
    const AppRecord *alpha = model.appAt(0);
    // The offered version is not restored from the file.
    QCOMPARE(alpha->availableVersion(), QString());
    QCOMPARE(alpha->installedVersion(), QStringLiteral("1.0"));
    QCOMPARE(alpha->executable(), QStringLiteral("bin/run"));

    // Until the catalogue reports it again there is no version to install.
    model.markInstalled(QStringLiteral("alpha"));
    // With no offered version, marking installed overwrites 1.0 with an empty version.
    QCOMPARE(model.appAt(0)->installedVersion(), QString());
    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.1"));
    model.markInstalled(QStringLiteral("alpha"));
    QCOMPARE(model.appAt(0)->installedVersion(), QStringLiteral("1.1"));
}

void TestAppListModel::loadKeepsDuplicatesAndNonObjects()
{
    // The number 7 becomes a row with empty slug and title, the duplicate slug "x" is kept as a
    // second row, and the unknown key "extra" is ignored.
    writeModelFile(R"([{"appSlug": "x", "appTitle": "One", "appAvailableVersion": "9"},
                       7,
                       {"appSlug": "x", "appTitle": "Two", "extra": true}])");
    AppListModel model;
    model.loadData();
    QCOMPARE(slugsOf(model), QStringList({"x", "", "x"}));
    QCOMPARE(model.appAt(0)->availableVersion(), QStringLiteral("9"));
    QCOMPARE(model.appAt(1)->title(), QString());

    // A catalogue record reaches only the first row with a matching slug; the later duplicate
    // keeps its empty offer and its title.
    model.addOrUpdateApp(catalogueRecord("x", "Ignored", "3"));
    QCOMPARE(model.appAt(0)->availableVersion(), QStringLiteral("3"));
    QCOMPARE(model.appAt(2)->availableVersion(), QString());
    QCOMPARE(model.appAt(2)->title(), QStringLiteral("Two"));
}

void TestAppListModel::unknownSlugChangesNothing()
{
    AppListModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // An unknown slug emits no signal and triggers no save, so no file is created.
    model.setAppExecutable(QStringLiteral("nobody"), QStringLiteral("bin/x"));
    model.markInstalled(QStringLiteral("nobody"));
    QCOMPARE(changed.size(), 0);
    QVERIFY(!QFileInfo::exists(modelFilePath()));
}

void TestAppListModel::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("malformed") << QByteArray(R"([{"appSlug": "lost")");
    QTest::newRow("object instead of array") << QByteArray(R"({"apps": []})");
    // An empty file counts as unreadable too.
    QTest::newRow("empty after a crash") << QByteArray();
}

void TestAppListModel::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    writeModelFile(content);
    const QString asidePath = modelFilePath() + QStringLiteral(".bad");

    AppListModel model;
    // The expected warning must be announced before the call that emits it, and the test fails if
    // it never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring the application list"));
    model.loadData();
    QCOMPARE(model.rowCount(), 0);
    // Nothing is moved while loading; the unreadable file is set aside only by the first save.
    QVERIFY(!QFileInfo::exists(asidePath));

    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    QTRY_VERIFY(QFileInfo::exists(asidePath));
    // The set-aside copy holds the original bytes unchanged.
    QCOMPARE(readFile(asidePath), content);
    QCOMPARE(QJsonDocument::fromJson(readFile(modelFilePath())).array().size(), 1);

    // Set aside once: later saves leave the kept copy alone.
    model.addOrUpdateApp(catalogueRecord("beta", "Beta", "1.0"));
    QTRY_COMPARE(QJsonDocument::fromJson(readFile(modelFilePath())).array().size(), 2);
    QCOMPARE(readFile(asidePath), content);

    // A list broken again later is set aside beside the first copy, not over it.
    const QByteArray secondContent = content + " again";
    writeModelFile(secondContent);
    AppListModel restarted;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring the application list"));
    restarted.loadData();
    restarted.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    // The second copy takes the next free name, ".1.bad", while ".bad" keeps the first.
    const QString secondAsidePath = modelFilePath() + QStringLiteral(".1.bad");
    QTRY_VERIFY(QFileInfo::exists(secondAsidePath));
    QCOMPARE(readFile(asidePath), content);
    QCOMPARE(readFile(secondAsidePath), secondContent);
}

void TestAppListModel::noRegularFileInPlaceOfTheList_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("beforeStart");
    QTest::newRow("folder at start") << QStringLiteral("folder") << true;
    // Opened for reading, it would wait for a writer for ever.
    QTest::newRow("pipe at start") << QStringLiteral("pipe") << true;
    QTest::newRow("folder made during the run") << QStringLiteral("folder") << false;
}

void TestAppListModel::noRegularFileInPlaceOfTheList()
{
    QFETCH(QString, kind);
    QFETCH(bool, beforeStart);
    QVERIFY(QDir().mkpath(dataFolder()));
    const QString asidePath = modelFilePath() + QStringLiteral(".bad");
    // A pipe is made with mkfifo, mode 0600; the folder kind writes a file beneath the list's
    // path, so that path becomes a non-empty folder.
    const auto putInPlace = [&kind] {
        if (kind == QLatin1String("pipe"))
            return mkfifo(QFile::encodeName(modelFilePath()).constData(), 0600) == 0;
        return writeFile(modelFilePath() + QStringLiteral("/logo.png"), "logo");
    };
    if (beforeStart) {
        QVERIFY(putInPlace());
        // The warning is expected only when the odd item is there at load.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a regular file"));
    }
    AppListModel model;
    model.loadData();
    QCOMPARE(model.rowCount(), 0);
    // Here the folder appears after loading and before any save, so no warning is expected.
    if (!beforeStart)
        QVERIFY(putInPlace());

    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    model.markInstalled(QStringLiteral("alpha"));
    // The save replaced the odd item with a regular file holding the one-row list.
    QCOMPARE(QJsonDocument::fromJson(readFile(modelFilePath())).array().size(), 1);
    // Set aside with what it holds, as an unreadable list is.
    const QFileInfo aside(asidePath);
    // A folder is set aside as a folder with its contents; a pipe is set aside as something other
    // than a folder.
    QCOMPARE(aside.isDir(), kind == QLatin1String("folder"));
    QCOMPARE(aside.exists(), true);
}

void TestAppListModel::failedSaveKeepsThePreviousFile()
{
    // Root ignores folder permissions, so the test runs as an ordinary user instead.
    RUN_AS_ORDINARY_USER_IF_ROOT();
    const QByteArray previous = R"([{"appSlug": "kept"}])";
    writeModelFile(previous);
    // Read and search only: the old file stays readable, but no file can be created, renamed or
    // removed in the folder.
    QVERIFY(QFile::setPermissions(dataFolder(), QFile::ReadOwner | QFile::ExeOwner));
    AppListModel model;
    model.loadData();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot save the application list"));
    model.addOrUpdateApp(catalogueRecord("alpha", "Alpha", "1.0"));
    model.markInstalled(QStringLiteral("alpha"));
    // Write permission is given back so the next init can remove the folder.
    QFile::setPermissions(dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(readFile(modelFilePath()), previous);
}

void TestAppListModel::saveOnAFullDiskKeepsThePreviousList_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full filesystem")
        << int(FullDisk::FullFilesystem) << QStringLiteral("No space left on device");
    QTest::newRow("file size limit")
        << int(FullDisk::FileSizeLimit) << QStringLiteral("File too large");
}

void TestAppListModel::saveOnAFullDiskKeepsThePreviousList()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    // Without root only the file size limit case runs.
    if (kind == FullDisk::FullFilesystem && !TestSupport::runsAsRoot())
        QSKIP("Mounting a tmpfs needs root; the file size limit shows the same fault");
    const QByteArray previous = R"([{"appSlug": "kept"}])";
    FullDisk disk{FullDisk::Kind(kind)};
    REQUIRE_TOOL(disk.fill(previous), "a tmpfs mount or a file size limit");
    AppListModel model;
    model.loadData();
    // Fifty records make the list far larger than the room left on either kind of full disk.
    for (int number = 0; number < 50; ++number)
        model.addOrUpdateApp(catalogueRecord(QStringLiteral("app%1").arg(number), "App", "1.0"));

    // Anchored at both ends, with the error text escaped, so the warning must end with exactly
    // this system error message.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^Cannot save the application list to .*: %1$")
                               .arg(QRegularExpression::escape(reason))));
    // Saved explicitly so the failing write happens now, while the disk is still full.
    model.persistData();
    disk.makeRoom();
    // The previous list is unchanged byte for byte.
    QCOMPARE(readFile(modelFilePath()), previous);
    // Nor is a half-written copy left behind.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"modelData.json"}));

    // With room again the next change saves the whole list.
    model.markInstalled(QStringLiteral("app0"));
    // The kept row plus fifty apps gives 51, written at once by the mark.
    QCOMPARE(QJsonDocument::fromJson(readFile(modelFilePath())).array().size(), 51);
}

// The list changes only through the catalogue and installations: a screen calling loadData()
// would append the file's rows a second time, markInstalled() would mark without a run.
void TestAppListModel::screensReachOnlyTheReadingFunctions()
{
    const QMetaObject &meta = AppListModel::staticMetaObject;
    QStringList reachable;
    // Starting at methodOffset skips what the base model classes declare, leaving only the model's
    // own methods.
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
        const QMetaMethod method = meta.method(index);
        // Every non-signal method is listed by signature; a default argument gives one entry per
        // callable form, hence data and rowCount twice each.
        if (method.methodType() != QMetaMethod::Signal)
            reachable << QString::fromLatin1(method.methodSignature());
    }
    // Sorted so the comparison does not depend on declaration order.
    reachable.sort();
    QCOMPARE(reachable, (QStringList{"data(QModelIndex)", "data(QModelIndex,int)", "get(int)",
                                     "rowCount()", "rowCount(QModelIndex)"}));
}

// Runs under a QCoreApplication, which gives the QTRY macros an event loop to turn.
QTEST_GUILESS_MAIN(TestAppListModel)
#include "tst_applistmodel.moc"
