// Archives made by other tools read with ZipReader, and archives made with
// ZipWriter read by other tools.

#include "requiredtool.h"
#include "testfiles.h"
#include "tst_zipfixture.h"

#include "zip/zipreader.h"
#include "zip/zipwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestSupport::writeFile;
using ZipFixture::modeOf;

namespace {
// Go's zip test archives; goTestData skips a row when its archive is absent here, and
// everyKnownArchiveIsSafe_data simply finds no files under a folder that does not exist.
const QString GoTestData = QStringLiteral("/usr/share/go-1.19/src/archive/zip/testdata");
// Searched recursively for *.zip by everyKnownArchiveIsSafe_data only, alongside the Go folder.
const QString PythonTestData = QStringLiteral("/usr/lib/python3.11/test");

bool hasTool(const QString &tool)
{
    // A tool counts as installed when findExecutable returns a non-empty path for its bare name.
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

// Runs a command in a folder; the shell form keeps pipes and redirections readable.
int shell(const QString &command, const QString &folder)
{
    // The process is waited on synchronously, so shell blocks the test until the command ends or
    // the 60-second limit passes.
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merged channels let one readAll show both standard output and error when a command fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The whole command goes to sh as a single argument, so pipes, && and redirections work;
    // callers quote paths with single quotes inside it.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // A command still running after 60 seconds yields -1, which fails every caller's comparison
    // with 0 just as a non-zero exit would.
    if (!process.waitForFinished(60000))
        return -1;
    if (process.exitCode() != 0)
        qDebug("%s: %s", qPrintable(command), process.readAll().constData());
    // A crashed process has no meaningful exit code, so anything but a normal exit reports -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Every entry below a folder: kind, mode and content (or link target).
QMap<QString, QString> snapshot(const QString &folder, bool withModes = true)
{
    // Keys are paths relative to the folder, so two trees at different roots compare equal when
    // they hold the same things; QMap keeps them sorted, which gives QCOMPARE a stable order.
    QMap<QString, QString> entries;
    // Hidden and System are included so dot files and dangling links are listed as well.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // With withModes false every mode is an empty string, so only kind, content and link
        // target are compared.
        const QString mode = withModes ? QString::number(modeOf(path), 8) : QString();
        QString description;
        // Links are tested before isDir, since QFileInfo follows them and a link to a folder would
        // otherwise be described as a folder.
        if (info.isSymLink()) {
            // symLinkTarget is absolute; making it relative to the link's own folder keeps the
            // description free of the root, e.g. bin/readme gives "link -> ../readme.txt" in both
            // source and output trees.
            description = QStringLiteral("link -> ")
                          + QDir(info.absolutePath()).relativeFilePath(info.symLinkTarget());
        } else if (info.isDir()) {
            description = QStringLiteral("dir ") + mode;
        } else {
            QFile file(path);
            // The result of open is not checked: a file that cannot be opened reads as empty and
            // hashes like the empty file.
            file.open(QIODevice::ReadOnly);
            description =
                QStringLiteral("file %1 %2")
                    .arg(mode, QString::fromLatin1(QCryptographicHash::hash(
                                                       file.readAll(), QCryptographicHash::Sha1)
                                                       .toHex()));
        }
        // A SHA-1 hex digest stands for the content, so the 300000-byte random file costs one
        // short string in the map.
        entries.insert(QDir(folder).relativeFilePath(path), description);
    }
    return entries;
}

QByteArray randomBytes(int size)
{
    // Fixed seed 42 gives the same bytes on every run, so archives and comparisons repeat exactly.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    // fillRange writes size/4 whole 32-bit words; for the 300000 bytes used here that is 75000
    // words, covering every byte.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Powers of two, so options combine with | and are tested one by one with &.
enum TreeOption { UpwardLink = 1, FlatLink = 2, EmptyFolder = 4 };

// A small tree with the kinds of files an application folder holds.
void makeSourceTree(const QString &root, int options)
{
    using P = QFileDevice;
    // In octal terms rw is 0644 and exe is 0755.
    const P::Permissions rw = P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther;
    const P::Permissions exe = rw | P::ExeOwner | P::ExeGroup | P::ExeOther;
    // The 33-byte line repeated 300 times gives 9900 bytes of highly repetitive text.
    QVERIFY(writeFile(root + QStringLiteral("/readme.txt"),
                      QByteArray("Plain text that compresses well.\n").repeated(300), rw));
    // The script keeps execute bits for everyone, so a reader that drops them shows a different
    // mode in the snapshot.
    QVERIFY(writeFile(root + QStringLiteral("/bin/app"), "#!/bin/sh\necho app\n", exe));
    QVERIFY(writeFile(root + QStringLiteral("/data/random.bin"), randomBytes(300000), rw));
    // A zero-length file covers entries with no data at all.
    QVERIFY(writeFile(root + QStringLiteral("/data/empty"), QByteArray(), rw));
    // Mode 0444: nobody may write, which extraction has to reproduce.
    QVERIFY(writeFile(root + QStringLiteral("/data/locked.txt"), "read only\n",
                      P::ReadOwner | P::ReadGroup | P::ReadOther));
    // Only rows whose tool records folder entries set this; the -D row does not, since the empty
    // folder would then be missing from the extracted tree.
    if (options & EmptyFolder)
        QDir().mkpath(root + QStringLiteral("/data/nested/empty-folder"));
    // bin/readme points up to the parent folder and readme-link stays beside its target; rows
    // whose tool follows links instead of storing them leave both out.
    if (options & UpwardLink)
        QVERIFY(QFile::link(QStringLiteral("../readme.txt"), root + QStringLiteral("/bin/readme")));
    if (options & FlatLink)
        QVERIFY(QFile::link(QStringLiteral("readme.txt"), root + QStringLiteral("/readme-link")));
}

// The owner's permissions alone: the "user" flags say what the caller (root
// here) may do, which the mode does not record.
QFileDevice::Permissions ownerPermissions(const QString &path)
{
    // What remains are the Owner, Group and Other flags, which map onto the stored mode.
    return QFile::permissions(path)
           & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}
} // namespace

// QTest runs the private slots in declaration order, initTestCase first and cleanupTestCase last;
// all of them share the one temporary folder m_dir.
class tst_ZipInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void archivesOfOtherTools_data();
    void archivesOfOtherTools();
    void archiveBehindLeadingData();
    void pipedInput();
    void pythonArchives();
    void pythonArchiveOfMoreThan65535Entries();
    void goTestData_data();
    void goTestData();
    void modesAsUnzipMakesThem_data();
    void modesAsUnzipMakesThem();
    void everyKnownArchiveIsSafe_data();
    void everyKnownArchiveIsSafe();
    void writerOutputForOtherTools_data();
    void writerOutputForOtherTools();
    void cleanupTestCase();

private:
    // Only builds a path inside m_dir; it creates nothing.
    QString folder(const QString &name) const { return m_dir.filePath(name); }

    // Holds every test's trees and archives; cleanupTestCase empties it with rm -rf.
    QTemporaryDir m_dir;
};

void tst_ZipInterop::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Fixing the umask at 022 gives the reader and the external tools the same starting mask,
    // which the 0644 and 0755 expectations rely on.
    QVERIFY(m_dir.isValid());
    ::umask(022);
}

void tst_ZipInterop::archivesOfOtherTools_data()
{
    // Each row gives the tool whose absence skips the row, a shell command with %1 for the archive
    // path that runs inside the source tree, and the tree options.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("options");

    // The archive path comes first and "." last, so entries are named relative to the source
    // folder.
    const QString archive = QStringLiteral(" '%1' .");
    QTest::newRow("deflated, with folder entries")
        << "zip" << QStringLiteral("zip -q -r") + archive << int(EmptyFolder);
    QTest::newRow("without folder entries")
        << "zip" << QStringLiteral("zip -q -r -D") + archive << 0;
    QTest::newRow("stored") << "zip" << QStringLiteral("zip -q -r -0") + archive
                            << int(EmptyFolder);
    // -y stores links as links; this is the only zip row that puts links in the tree.
    QTest::newRow("links kept as links") << "zip" << QStringLiteral("zip -q -r -y") + archive
                                         << int(UpwardLink | FlatLink | EmptyFolder);
    // -z reads the archive comment from standard input, here the echoed line.
    QTest::newRow("with a comment")
        << "zip" << QStringLiteral("echo 'an archive comment' | zip -q -r -z") + archive
        << int(EmptyFolder);
    // zip writes to standard output and cat copies it to the file, so zip cannot seek back in its
    // output.
    QTest::newRow("streamed to a pipe")
        << "zip" << QStringLiteral("zip -q -r - . | cat > '%1'") << int(EmptyFolder);
    // Local headers that differ from their records in the extra field, or
    // carry no sizes but data descriptors after the data.
    QTest::newRow("7z") << "7z" << QStringLiteral("7z a -snl -bd '%1' . > /dev/null")
                        << int(UpwardLink | FlatLink | EmptyFolder);
    // -a picks the archive format from the .zip suffix of the path.
    QTest::newRow("bsdtar, data descriptors") << "bsdtar" << QStringLiteral("bsdtar -a -cf '%1' .")
                                              << int(UpwardLink | FlatLink | EmptyFolder);
}

void tst_ZipInterop::archivesOfOtherTools()
{
    QFETCH(QString, tool);
    QFETCH(QString, command);
    QFETCH(int, options);
    REQUIRE_TOOL(hasTool(tool), qPrintable(tool + QStringLiteral(" is not installed")));
    // Spaces become underscores so file names stay simple, e.g. "with a comment" gives
    // "with_a_comment-src".
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString source = folder(tag + QStringLiteral("-src"));
    const QString archive = folder(tag + QStringLiteral(".zip"));
    makeSourceTree(source, options);
    QCOMPARE(shell(command.arg(archive), source), 0);

    ZipReader reader(archive);
    // A read that finds no entries fails here rather than as a harder-to-read tree difference.
    QVERIFY(reader.count() > 0);
    const QString target = folder(tag + QStringLiteral("-out"));
    QVERIFY(reader.extractAll(target));
    // Compares the whole trees: modes, content hashes, link targets and empty folders.
    QCOMPARE(snapshot(target), snapshot(source));
}

void tst_ZipInterop::archiveBehindLeadingData()
{
    REQUIRE_TOOL(hasTool(QStringLiteral("zip")), "Info-ZIP zip is not installed");
    const QString source = folder(QStringLiteral("prefix-src"));
    makeSourceTree(source, 0);
    // The archive is made in the parent folder, which is m_dir, then a two-line shell script is
    // written ahead of it in prefixed.zip.
    QCOMPARE(shell(QStringLiteral("zip -q -r ../inner.zip . && (printf '#!/bin/sh\\nexit 0\\n'; "
                                  "cat ../inner.zip) > ../prefixed.zip"),
                   source),
             0);

    // Leading data hides the archive from this reader, as it does not look
    // for a start other than the file's own.
    ZipReader reader(folder(QStringLiteral("prefixed.zip")));
    // ignoreMessage has to come before the call that warns; count is what reads the directory
    // here.
    QTest::ignoreMessage(QtWarningMsg, "QZip: not a zip file!");
    QCOMPARE(reader.count(), 0);
    QTest::ignoreMessage(QtWarningMsg,
                         "QZip: Cannot extract an archive whose directory could not be read");
    // Extraction fails without creating the target folder, which the next line checks.
    QVERIFY(!reader.extractAll(folder(QStringLiteral("prefix-out"))));
    QVERIFY(!QFileInfo::exists(folder(QStringLiteral("prefix-out"))));
}

void tst_ZipInterop::pipedInput()
{
    REQUIRE_TOOL(hasTool(QStringLiteral("zip")), "Info-ZIP zip is not installed");
    const QString work = folder(QStringLiteral("piped"));
    QDir().mkpath(work);
    // "- -" makes zip read the data from standard input and write the archive to standard output;
    // the entry it stores is named "-".
    QCOMPARE(shell(QStringLiteral("printf 'piped data\\n' | zip -q -fz- - - > plain.zip && "
                                  "printf 'piped data\\n' | zip -q - - > zip64.zip"),
                   work),
             0);

    ZipReader plain(work + QStringLiteral("/plain.zip"));
    QCOMPARE(plain.count(), 1);
    // The lone entry must be read as a regular file, not a folder or link.
    QVERIFY(plain.entryInfoAt(0).isRegularFile);
    QCOMPARE(plain.fileData(QStringLiteral("-")), QByteArray("piped data\n"));

    // Without -fz- zip writes the 64-bit end records as well.
    ZipReader zip64(work + QStringLiteral("/zip64.zip"));
    // The .* stands for the middle of the warning, which the pattern does not pin down.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QZip: The end record follows a Zip64 "
                                                          "end locator: .* refusing it$"));
    QCOMPARE(zip64.count(), 0);
    // fileData of an archive whose directory was refused is empty.
    QCOMPARE(zip64.fileData(QStringLiteral("-")), QByteArray());
}

void tst_ZipInterop::pythonArchives()
{
    REQUIRE_TOOL(hasTool(QStringLiteral("python3")), "python3 is not installed");
    const QString work = folder(QStringLiteral("python"));
    QDir().mkpath(work);
    // The script goes to a file rather than to python3 -c, so its quotes need no shell escaping.
    const QString script = QStringLiteral(R"(
import zipfile
with zipfile.ZipFile('py.zip', 'w') as z:
    z.writestr('owner-only.txt', 'a str name gets mode 0600\n')
    info = zipfile.ZipInfo('deflated/exec.sh')
    info.external_attr = 0o100755 << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, '#!/bin/sh\n' * 500)
    z.mkdir('folder', mode=0o750)
    z.writestr(zipfile.ZipInfo('stored/\u00e9t\u00e9.txt'), b'utf-8 name')
)");
    QFile scriptFile(work + QStringLiteral("/make.py"));
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(script.toUtf8());
    scriptFile.close();
    QCOMPARE(shell(QStringLiteral("python3 make.py"), work), 0);

    ZipReader reader(work + QStringLiteral("/py.zip"));
    const QList<ZipReader::FileInfo> infos = reader.fileInfoList();
    // Entries come back in the order the script wrote them: index 2 is the mkdir folder and index
    // 3 the UTF-8 name.
    QCOMPARE(infos.size(), 4);
    QCOMPARE(infos.at(3).entryPath, QStringLiteral("stored/été.txt"));
    QVERIFY(infos.at(2).isDirectory);
    const QString target = work + QStringLiteral("/out");
    QVERIFY(reader.extractAll(target));
    QCOMPARE(modeOf(target + QStringLiteral("/owner-only.txt")), 0600u);
    QCOMPARE(modeOf(target + QStringLiteral("/deflated/exec.sh")), 0755u);
    QCOMPARE(modeOf(target + QStringLiteral("/folder")), 0750u);
    // Opening by the decoded name proves the UTF-8 flag in the name was honoured on disk.
    QFile utf8(target + QStringLiteral("/stored/été.txt"));
    QVERIFY(utf8.open(QIODevice::ReadOnly));
    QCOMPARE(utf8.readAll(), QByteArray("utf-8 name"));
}

// Past 65,535 entries Python keeps the true count in Zip64 records and
// 0xFFFF in the end record: the archive is refused, not listed in part.
void tst_ZipInterop::pythonArchiveOfMoreThan65535Entries()
{
    REQUIRE_TOOL(hasTool(QStringLiteral("python3")), "python3 is not installed");
    const QString work = folder(QStringLiteral("python-many"));
    QDir().mkpath(work);
    // 65536 empty entries named "0" to "65535", one more than a 16-bit count can hold.
    QCOMPARE(shell(QStringLiteral("python3 -c 'import zipfile; z = zipfile.ZipFile(\"many.zip\", "
                                  "\"w\"); [z.writestr(str(i), b\"\") for i in range(65536)]; "
                                  "z.close()'"),
                   work),
             0);

    ZipReader reader(work + QStringLiteral("/many.zip"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^QZip: The end record counts 65535 entries: a Zip64 "
                                            "archive .* refusing it$"));
    QCOMPARE(reader.count(), 0);
    QTest::ignoreMessage(QtWarningMsg,
                         "QZip: Cannot extract an archive whose directory could not be read");
    const QString target = work + QStringLiteral("/out");
    // Refused archives leave no target folder behind.
    QVERIFY(!reader.extractAll(target));
    QVERIFY(!QFileInfo::exists(target));
}

void tst_ZipInterop::goTestData_data()
{
    // Per row: the archive file, the warnings it must give, whether extractAll succeeds, and one
    // entry whose content and mode are checked.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("extracts");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<uint>("mode");

    // Warnings starting with ^ are treated as regular expressions, the rest as literal text.
    const QStringList none;
    QTest::newRow("plain") << "test.zip" << none << true << "test.txt"
                           << QByteArray("This is a test text file.\n") << 0644u;
    // The reader warns about the junk yet still extracts the entry.
    QTest::newRow("trailing junk")
        << "test-trailing-junk.zip" << QStringList{"QZip: failed to parse zip file."} << true
        << "test.txt" << QByteArray("This is a test text file.\n") << 0644u;
    QTest::newRow("prefix") << "test-prefix.zip"
                            << QStringList{"QZip: not a zip file!",
                                           "QZip: Cannot extract an archive whose directory "
                                           "could not be read"}
                            << false << QString() << QByteArray() << 0u;
    // DOS attributes less the umask (022 here), as unzip makes them.
    QTest::newRow("data descriptor") << "dd.zip" << none << true << "filename"
                                     << QByteArray("This is a test textfile.\n") << 0644u;
    QTest::newRow("data descriptor with signature")
        << "go-with-datadesc-sig.zip" << none << true << "foo.txt" << QByteArray("foo\n") << 0644u;
    QTest::newRow("unix modes") << "unix.zip" << none << true << "readonly"
                                << QByteArray("important \r\n") << 0444u;
    QTest::newRow("windows attributes")
        << "winxp.zip" << none << true << "readonly" << QByteArray("important \r\n") << 0444u;
    QTest::newRow("utf-8 name") << "utf8-infozip.zip" << none << true << "世界" << QByteArray()
                                << 0644u;
    // The caret marks the first warning as a pattern that matches only its beginning.
    QTest::newRow("zip64") << "zip64.zip"
                           << QStringList{"^QZip: The end record counts 65535 entries: a Zip64 "
                                          "archive",
                                          "QZip: Cannot extract an archive whose directory "
                                          "could not be read"}
                           << false << QString() << QByteArray() << 0u;
    // A link leaving the target folder makes the whole extraction fail.
    QTest::newRow("link pointing out")
        << "symlink.zip"
        << QStringList{"QZip: Symbolic link symlink points outside the destination folder, "
                       "refusing it"}
        << false << QString() << QByteArray() << 0u;
    // A name used both as file and as folder cannot be written, so extraction fails.
    QTest::newRow("file and folder of one name")
        << "dupdir.zip" << QStringList{"^QZip: Cannot open .*/a/b for writing"} << false
        << QString() << QByteArray() << 0u;
}

void tst_ZipInterop::goTestData()
{
    QFETCH(QString, file);
    QFETCH(QStringList, warnings);
    QFETCH(bool, extracts);
    QFETCH(QString, entry);
    QFETCH(QByteArray, data);
    QFETCH(uint, mode);
    const QString path = GoTestData + u'/' + file;
    REQUIRE_TOOL(QFileInfo::exists(path), "Go's zip test data (golang-1.19-src) is not installed");

    // Literal warnings are escaped so characters such as "." and "!" match only themselves.
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(warning.startsWith(u'^')
                                                    ? warning
                                                    : QRegularExpression::escape(warning)));
    ZipReader reader(path);
    // A separate target per archive keeps rows from seeing each other's output.
    const QString target = folder(QStringLiteral("go-") + file);
    QCOMPARE(reader.extractAll(target), extracts);
    // Failing rows end here; their warnings were already consumed by ignoreMessage.
    if (!extracts)
        return;
    QFile extracted(target + u'/' + entry);
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), data);
    // The mode comes from the row, e.g. 0444 for the read-only entries of unix.zip and winxp.zip.
    QCOMPARE(modeOf(extracted.fileName()), mode);
    // fileData must return what extraction wrote.
    QCOMPARE(reader.fileData(entry), data);
}

void tst_ZipInterop::modesAsUnzipMakesThem_data()
{
    QTest::addColumn<uint>("umask");
    // Octal masks: each row extracts the same archive under a different umask.
    QTest::newRow("umask 022") << 022u;
    QTest::newRow("umask 077") << 077u;
    QTest::newRow("umask 027") << 027u;
    QTest::newRow("umask 000") << 0u;
}

// DOS attributes say only what is denied: what is made from them loses what
// the umask takes, where a Unix mode is restored as it stands.
void tst_ZipInterop::modesAsUnzipMakesThem()
{
    QFETCH(uint, umask);
    REQUIRE_TOOL(hasTool(QStringLiteral("unzip")), "Info-ZIP unzip is not installed");
    using ZipFixture::Entry;
    // The host goes in the high byte of versionMadeBy, e.g. host 3 gives 0x0314, Entry's default;
    // host 3 entries keep a Unix mode in the top 16 bits, the others DOS attribute bits.
    const auto made = [](Entry entry, quint16 host, quint32 attributes) {
        entry.versionMadeBy = quint16(host << 8 | 20);
        entry.attributes = attributes;
        return entry;
    };
    // The DOS entries mix the directory bit 0x10 and the read-only bit 0x01, so both sides must
    // agree on how each is turned into a mode.
    const QByteArray archive = ZipFixture::archive({
        made(Entry::directory("dos-folder/"), 0, 0x10),
        made(Entry::stored("dos-folder/file", "file"), 0, 0x20),
        made(Entry::directory("dos-read-only-folder/"), 0, 0x11),
        made(Entry::stored("dos-read-only", "read only"), 0, 0x01),
        made(Entry::stored("hpfs", "os/2"), 6, 0x20),
        made(Entry::stored("ntfs", "windows"), 11, 0x20),
        made(Entry::stored("vfat", "windows 95"), 14, 0x20),
        made(Entry::directory("unix-folder/"), 3, 040777u << 16),
        made(Entry::stored("unix-folder/open", "anyone"), 3, 0100777u << 16),
        made(Entry::stored("unix-private", "owner"), 3, 0100600u << 16),
        made(Entry::stored("unix-set-user-id", "setuid"), 3, 0104755u << 16),
        made(Entry::directory("unix-closed-folder/"), 3, 040500u << 16),
        made(Entry::stored("unix-closed-folder/file", "inside"), 3, 0100400u << 16),
    });
    // Three octal digits keep names distinct, e.g. 027 gives "modes-027" and 0 gives "modes-000".
    const QString tag = QStringLiteral("modes-%1").arg(umask, 3, 8, QLatin1Char('0'));
    const QString archivePath = folder(tag + QStringLiteral(".zip"));
    QVERIFY(writeFile(archivePath, archive));

    const QString oursOut = folder(tag + QStringLiteral("-ours"));
    const QString unzipOut = folder(tag + QStringLiteral("-unzip"));
    // So that the temporary folder can be removed when the test runs as its owner.
    const auto reopen = qScopeGuard([&] {
        // The guard runs at scope exit even when a QCOMPARE returns early; unix-closed-folder is
        // extracted as 0500, so without this its file could not be removed.
        for (const QString &out : {oursOut, unzipOut})
            QFile::setPermissions(out + QStringLiteral("/unix-closed-folder"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
    });
    // The umask is process-wide and unzip inherits it, so both extractions run under the row's
    // mask; it is restored before any check can return early.
    const mode_t previous = ::umask(mode_t(umask));
    const bool extracted = ZipReader(archivePath).extractAll(oursOut);
    const int unzipped =
        shell(QStringLiteral("unzip -q '%1' -d '%2'").arg(archivePath, unzipOut), m_dir.path());
    ::umask(previous);
    QVERIFY(extracted);
    QCOMPARE(unzipped, 0);
    const QMap<QString, QString> ours = snapshot(oursOut);
    // Both trees must match in every mode, content and kind.
    QCOMPARE(ours, snapshot(unzipOut));
    // Field 1 of "file <mode> <hash>" is the mode; the ntfs entry carries DOS attributes, so e.g.
    // umask 027 gives 0640.
    QCOMPARE(ours.value(QStringLiteral("ntfs")).section(u' ', 1, 1),
             QString::number(0666 & ~umask, 8));
}

void tst_ZipInterop::everyKnownArchiveIsSafe_data()
{
    QTest::addColumn<QString>("path");
    // Rows are named by full path, one per archive found in either folder.
    QStringList found;
    for (const QString &root : {GoTestData, PythonTestData}) {
        QDirIterator it(root, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
    }
    // A single row with an empty path lets the test skip instead of failing for want of data.
    if (found.isEmpty())
        QTest::newRow("none") << QString();
    for (const QString &path : std::as_const(found))
        QTest::newRow(qPrintable(path)) << path;
}

// Whatever an archive holds, extraction ends, stays inside its folder, and
// what it reports as done matches what unzip makes of the same archive.
void tst_ZipInterop::everyKnownArchiveIsSafe()
{
    QFETCH(QString, path);
    REQUIRE_TOOL(!path.isEmpty(), "neither Go's nor Python's zip test data is installed");
    // The counter gives each row its own folder, known-1, known-2 and so on, since paths would
    // make poor folder names.
    static int run = 0;
    const QString parent = folder(QStringLiteral("known-%1").arg(++run));
    const QString target = parent + QStringLiteral("/out");

    ZipReader reader(path);
    const bool extracted = reader.extractAll(target);
    // The parent may hold at most "out": nothing may be written beside the target, and a failed
    // extraction that made no target leaves the parent empty.
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QDir(target).exists() ? QStringList{"out"} : QStringList());
    // unzip is consulted only when our extraction succeeded.
    if (!extracted || !hasTool(QStringLiteral("unzip")))
        return;
    const QString reference = parent + QStringLiteral("/unzip");
    // A non-zero exit from unzip skips the comparison; -o lets it overwrite duplicate names
    // without asking.
    if (shell(QStringLiteral("unzip -qq -o '%1' -d '%2' 2>/dev/null").arg(path, reference), parent)
        != 0)
        return;
    // Names in a legacy code page come out differently; what unzip made, we made too.
    const QMap<QString, QString> ours = snapshot(target, false);
    const QMap<QString, QString> theirs = snapshot(reference, false);
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
        QCOMPARE(ours.value(it.key()), it.value());
}

void tst_ZipInterop::writerOutputForOtherTools_data()
{
    // Per row: a command that tests the archive and one that unpacks %1 into %2, and whether modes
    // and links are compared.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("test");
    QTest::addColumn<QString>("extract");
    QTest::addColumn<bool>("keepsModes");

    QTest::newRow("unzip") << "unzip"
                           << "unzip -tq '%1'"
                           << "unzip -q '%1' -d '%2'" << true;
    QTest::newRow("python") << "python3"
                            << "python3 -m zipfile -t '%1'"
                            << "python3 -m zipfile -e '%1' '%2'" << false;
    // bsdtar -C needs the folder to exist already, hence the mkdir -p.
    QTest::newRow("bsdtar") << "bsdtar"
                            << "bsdtar -tf '%1' > /dev/null"
                            << "mkdir -p '%2' && bsdtar -xf '%1' -C '%2'" << true;
    // 7z takes the output folder attached to -o, with no space between.
    QTest::newRow("7z") << "7z"
                        << "7z t '%1' > /dev/null"
                        << "7z x -y -o'%2' '%1' > /dev/null" << true;
}

void tst_ZipInterop::writerOutputForOtherTools()
{
    QFETCH(QString, tool);
    QFETCH(QString, test);
    QFETCH(QString, extract);
    QFETCH(bool, keepsModes);
    REQUIRE_TOOL(hasTool(tool), qPrintable(tool + QStringLiteral(" is not installed")));

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString source = folder(QStringLiteral("writer-src-") + tag);
    // The link is added only for rows that compare modes; the python row gets plain files and the
    // empty folder.
    makeSourceTree(source, keepsModes ? FlatLink | EmptyFolder : EmptyFolder);
    const QString archive = folder(QStringLiteral("writer-") + tag + QStringLiteral(".zip"));
    {
        // The inner scope destroys the writer before any tool reads the archive.
        ZipWriter writer(archive);
        writer.setCompressionPolicy(ZipWriter::Automatic);
        QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            const QString name = QDir(source).relativeFilePath(path);
            // Set before each add, so every entry gets its own source permissions, without the
            // user flags.
            writer.setCreationPermissions(ownerPermissions(path));
            if (info.isSymLink()) {
                // The target is written relative to the link's folder, the same form snapshot
                // compares.
                writer.addSymLink(name,
                                  QDir(info.absolutePath()).relativeFilePath(info.symLinkTarget()));
            } else if (info.isDir()) {
                writer.addDirectory(name);
            } else {
                QFile file(path);
                writer.addFile(name, &file);
            }
        }
        writer.close();
        // A failure while writing shows up here rather than as a tool error later.
        QCOMPARE(writer.status(), ZipWriter::Ok);
    }

    // Each tool's own test runs first, so a damaged archive is reported apart from any difference
    // in the extracted tree.
    QCOMPARE(shell(test.arg(archive), m_dir.path()), 0);
    const QString target = folder(QStringLiteral("writer-out-") + tag);
    QCOMPARE(shell(extract.arg(archive, target), m_dir.path()), 0);
    // keepsModes also decides whether modes enter the comparison.
    QCOMPARE(snapshot(target, keepsModes), snapshot(source, keepsModes));
}

void tst_ZipInterop::cleanupTestCase()
{
    // unzip keeps legacy code-page names as raw bytes, which QDir cannot name.
    shell(QStringLiteral("rm -rf '%1'").arg(m_dir.path()), QDir::rootPath());
}

// Provides main with a QCoreApplication and no GUI, then runs the slots in order.
QTEST_GUILESS_MAIN(tst_ZipInterop)
#include "tst_zipinterop.moc"
