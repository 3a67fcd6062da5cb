/*
 * Tests ZipReader::extractAll on archives that ZipFixture builds in memory. The cases cover
 * missing folders, escapes through names and links, names that land on one file, link chains,
 * things already in the way, permissions, bombs, a full disk and unprivileged users. Each test
 * takes a new 'out' folder from freshFolder. That folder sits next to an empty sibling 'out2', so
 * anything that escapes shows up in the parent or in 'out2'. Costly or risky cases run this same
 * binary in its --extract form as a child, through extractInChild or runAsOrdinaryUser. main picks
 * that form or the test runner from its arguments, and the child prints its peak memory and exits
 * 0 or 1.
 */
#include "filesizelimit.h"
#include "requiredtool.h"
#include "testfiles.h"
#include "tst_zipfixture.h"
#include "unprivileged.h"

#include "zip/zipreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

using TestSupport::readFile;
using TestSupport::writeFile;
using ZipFixture::Entry;
using ZipFixture::modeOf;

namespace {
// The first argument that switches main to its one-extraction form; ARCHIVE and FOLDER follow it,
// four arguments in all.
const char ExtractMode[] = "--extract";

struct ExtractionCase
{
    QList<Entry> entries;
    QString warning; // a regular expression
};

// An entry of zeros, deflated a chunk at a time so building it costs no memory.
Entry zeroBomb(qint64 size)
{
    // Every pass feeds this whole 1 MiB chunk, so the sizes used here are whole MiB. For example,
    // 256 MiB takes 256 passes, and the full data never exists in memory at once.
    const QByteArray chunk(1 << 20, '\0');
    z_stream stream = {};
    // Negative window bits give raw deflate with no zlib header or trailer, which is what ZIP's
    // method 8 stores.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The output buffer is reused on every pass; only the bytes deflate wrote into it are appended
    // to the payload.
    QByteArray out(1 << 20, '\0');
    Entry entry;
    entry.name = "bomb";
    entry.method = 8;
    // crc32 with a null buffer returns the starting CRC, which each pass then extends by one
    // chunk.
    entry.crc = quint32(crc32(0, nullptr, 0));
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        entry.crc = quint32(crc32(entry.crc, reinterpret_cast<const Bytef *>(chunk.constData()),
                                  uInt(chunk.size())));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
        stream.avail_in = uInt(chunk.size());
        // Only the last pass finishes the stream. With 2 MiB, the first pass sees left = 2 MiB and
        // does not flush, and the second sees left = 1 MiB and uses Z_FINISH.
        const int flush = left <= chunk.size() ? Z_FINISH : Z_NO_FLUSH;
        // Deflate is drained while it fills the whole output buffer; a buffer left partly empty
        // means the input was consumed, or the stream ended.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            entry.payload.append(out.constData(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    // Both sizes are the ZIP format's 32-bit fields; zipBombStaysBounded overwrites the declared
    // uncompressed size afterwards.
    entry.compressedSize = quint32(entry.payload.size());
    entry.uncompressedSize = quint32(size);
    return entry;
}

bool isLink(const Entry &entry)
{
    // The Unix mode sits in the high 16 bits of the external attributes: 0170000 masks the file
    // type, and 0120000 is a symbolic link. hostileArchives uses this to decide whether the
    // destination needs a walk for links.
    return (entry.attributes >> 16 & 0170000) == 0120000;
}

// Where a path leads, as the kernel resolves it (realpath() walks a long chain
// of links one lstat() at a time); empty when it leads nowhere.
QString kernelRealPath(const QString &path)
{
    // O_PATH opens without reading, so the kernel resolves every link in the path itself; a
    // dangling link or a loop fails here and gives an empty result.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The link target of /proc/self/fd/N is the path the kernel resolved for that descriptor.
    const QString real = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    ::close(fd);
    return real;
}

struct ChildExtraction
{
    // Stays false when the child was still running after a minute and had to be killed.
    bool ended = false;
    // Set only on a normal exit, so a crash or a kill reads as -1, apart from 0 for success and 1
    // for a refusal.
    int exitCode = -1; // also for a crash
    QString output;
    QString errors;
    qint64 elapsed = 0;
};

// Extracts in a child (this binary in its extract form), so the extraction's
// peak memory and time are its own and a hang ends after a minute.
ChildExtraction extractInChild(const QString &archivePath, const QString &destination)
{
    QProcess child;
    // Freed memory the address sanitizer holds back is no memory of the extraction.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Appended to any ASAN_OPTIONS already set; it only changes anything under the address
    // sanitizer.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":quarantine_size_mb=16"));
    child.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    // The child is this binary: main sees ExtractMode followed by the archive and the destination,
    // and runs one extraction.
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(ExtractMode), archivePath, destination});
    ChildExtraction result;
    // Elapsed time is taken whether or not the child ended, so a killed child still reports about
    // a minute.
    result.ended = child.waitForFinished(60000);
    result.elapsed = timer.elapsed();
    if (!result.ended)
        child.kill();
    // Waits again after a kill so the process is reaped and its exit status and output are final
    // before they are read.
    child.waitForFinished();
    if (child.exitStatus() == QProcess::NormalExit)
        result.exitCode = child.exitCode();
    result.output = QString::fromUtf8(child.readAllStandardOutput());
    result.errors = QString::fromUtf8(child.readAllStandardError());
    return result;
}

// The peak of this process's own memory. Not getrusage(): a child started
// while sharing its parent's memory (as QProcess may) inherits its parent's
// peak there.
long peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Returns 0 when /proc cannot be read; hostileArchives then fails on its peakKiB > 0 check.
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // VmHWM is the resident-memory high-water mark in kB; MultilineOption lets ^ match at the
    // start of each status line.
    const QRegularExpression peak(QStringLiteral("^VmHWM:\\s*(\\d+) kB"),
                                  QRegularExpression::MultilineOption);
    return peak.match(QString::fromLatin1(status.readAll())).captured(1).toLong();
}

// A link to the folder it stands in and one file below a name that passes
// through it again and again: a 65,535-byte name, all of it inside.
QList<Entry> selfLinkUnderLongName()
{
    // Each 'l/' passes through the link l back to the destination, so the whole name resolves to
    // destination/ff, the file the row expects beside l.
    QByteArray name = QByteArray("l/").repeated(32766) + "ff";
    return {Entry::symlink("l", "."), Entry::stored(name, "deep")};
}

// One link walks a hundred steps to its own folder, and many links reach it
// through 39 hops each: cheap only when each target is resolved once, also
// when files are written through them. (Larger sizes: zip_bench.)
QList<Entry> deepLinks(int links, bool filesThroughThem)
{
    // Fifty 'q/../' steps make a hundred components, each pair returning to where it began, so l
    // resolves to the destination itself.
    QList<Entry> entries = {Entry::directory("q/"),
                            Entry::symlink("l", QByteArray("q/../").repeated(50))};
    // Thirty-eight 'l/' and a final 'l' make 39 hops through l, each back to the destination, so
    // every m link also resolves to the destination.
    const QByteArray hops = QByteArray("l/").repeated(38) + "l";
    for (int i = 0; i < links; ++i)
        entries.append(Entry::symlink("m" + QByteArray::number(i), hops));
    // File fi is written through mi, which leads to the destination, so it lands there as fi; the
    // row expects f0 and f199.
    for (int i = 0; filesThroughThem && i < links; ++i)
        entries.append(
            Entry::stored("m" + QByteArray::number(i) + "/f" + QByteArray::number(i), {}));
    return entries;
}

// A file as deep as a path below the folder can go (about 2,000 folders):
// where those folders are there already, checking each by its canonical path
// costs the cube of the depth.
QList<Entry> deepFolders(const QString &folder)
{
    // Each 'd/' is two bytes, so the path of folder plus name comes to about 4,000 bytes. A folder
    // path of 100 characters, for example, gives 1,950 levels.
    const qsizetype depth = (4000 - folder.size()) / 2;
    return {Entry::stored(QByteArray("d/").repeated(depth) + "f", "deep")};
}

// Many records, one local header of 1 MiB of zeros: without the overlap
// check every record writes the whole of it.
QList<Entry> recordsSharingOneHeader()
{
    // One real 1 MiB deflated entry, followed by 99 copies whose central records point at entry
    // 0's local header: 100 records in all.
    QList<Entry> entries = {zeroBomb(1 << 20)};
    for (int i = 0; i < 99; ++i) {
        // Each copy is taken from first(), which stays the unchanged original while the list
        // grows.
        entries.append(entries.first());
        entries.last().sharesLocalHeaderOf = 0;
    }
    return entries;
}

// A stored entry whose data reaches into the next entry's local header.
QList<Entry> dataRunningIntoTheNextEntry()
{
    Entry first = Entry::stored("first", "0123456789");
    // The bytes after first's payload: an archive holding only 'second' begins with second's local
    // header.
    const QByteArray covered = first.payload + ZipFixture::archive({Entry::stored("second", "x")});
    // The declared sizes grow by 40 bytes, so first's data runs 40 bytes into the next entry's
    // header.
    first.compressedSize = first.uncompressedSize = quint32(first.payload.size() + 40);
    // The CRC is taken over exactly those 50 bytes, so the CRC check alone accepts the entry and
    // only the overlap check refuses it.
    first.crc = ZipFixture::crcOf(covered.left(first.compressedSize));
    return {first, Entry::stored("second", "x")};
}
} // namespace

// Lets QList<Entry> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Entry>)

class tst_ZipExtract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void missingFoldersAreMade_data();
    void missingFoldersAreMade();
    void escapesAreRefused_data();
    void escapesAreRefused();
    void linksInside();
    void namesLandingOnOneFile_data();
    void namesLandingOnOneFile();
    void oneFileReachedByTwoNames();
    void existingLinksAreNotFollowedOut();
    void linkChains_data();
    void linkChains();
    void thingsInTheWayAreNotWrittenInto_data();
    void thingsInTheWayAreNotWrittenInto();
    void permissions();
    void zipBombStaysBounded();
    void fullDiskIsReported();
    void hostileArchives_data();
    void hostileArchives();
    void extractIntoTheRootFolder();
    void readOnlyFoldersAsUnprivilegedUser();
    void unwritableDestinationAsUnprivilegedUser();

private:
    QString freshFolder();
    bool extract(const QList<Entry> &entries, const QString &destination);
    bool extractAsOrdinaryUser(const QByteArray &archive, const QString &destination);

    // Holds every test's numbered folders and the archives written for children; it is removed
    // when the test object goes.
    QTemporaryDir m_dir;
    // Numbers the parents of the folders freshFolder hands out: 1, 2, 3 and so on.
    int m_folders = 0;
};

void tst_ZipExtract::initTestCase()
{
    // Points QStandardPaths at its test locations instead of the user's.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void tst_ZipExtract::init()
{
    // Runs before every test, so each warning a test expects has to be announced through
    // ignoreMessage first.
    ZipFixture::failOnUnannouncedWarnings();
}

// A folder 'out' in a parent of its own, next to a sibling 'out2', so escapes
// (including into a folder whose name merely starts the same) can be seen.
QString tst_ZipExtract::freshFolder()
{
    // Incremented before use, so the first folder is m_dir/1/out.
    const QString parent = m_dir.filePath(QString::number(++m_folders));
    // Only out2 is made; out is left for the extraction to create unless a test makes it first.
    QDir().mkpath(parent + QStringLiteral("/out2"));
    return parent + QStringLiteral("/out");
}

bool tst_ZipExtract::extract(const QList<Entry> &entries, const QString &destination)
{
    // The archive stays in memory and is read through a QBuffer; the result is extractAll's
    // success.
    QByteArray bytes = ZipFixture::archive(entries);
    QBuffer buffer(&bytes);
    return ZipReader(&buffer).extractAll(destination);
}

void tst_ZipExtract::missingFoldersAreMade_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("file only") << QList<Entry>{Entry::stored("x/y/z.txt", "z")}
                               << QStringList{"x/y/z.txt"};
    QTest::newRow("directory entry for another folder")
        << QList<Entry>{Entry::directory("a/"), Entry::stored("b/z.txt", "z")}
        << QStringList{"a", "b/z.txt"};
    // The file creates c/d with default modes, and the later folder entry then gives it 0700; this
    // row only checks that the file exists.
    QTest::newRow("file before its folder entry")
        << QList<Entry>{Entry::stored("c/d/e.txt", "e"), Entry::directory("c/d/", 040700)}
        << QStringList{"c/d/e.txt"};
    // The leading slash is dropped, so the name lands at destination/etc/name.
    QTest::newRow("absolute name lands inside")
        << QList<Entry>{Entry::stored("/etc/name", "n")} << QStringList{"etc/name"};
    QTest::newRow("inner .. that stays inside")
        << QList<Entry>{Entry::stored("a/b/../c.txt", "c")} << QStringList{"a/c.txt"};
    // l points into later/x before anything has made it; the next file creates it, and l/g then
    // writes through l into later/x/g. m's target reduces to later, which exists by then.
    QTest::newRow("link into folders a file makes later, written through")
        << QList<Entry>{Entry::symlink("l", "later/x"), Entry::symlink("m", "later/x/../x/.."),
                        Entry::stored("later/x/f", "f"), Entry::stored("l/g", "g")}
        << QStringList{"later/x/f", "later/x/g", "l/g", "m"};
}

void tst_ZipExtract::missingFoldersAreMade()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QStringList, files);
    const QString destination = freshFolder();

    QVERIFY(extract(entries, destination));
    for (const QString &file : files)
        QVERIFY2(QFileInfo::exists(destination + u'/' + file), qPrintable(file));
    // The parent still lists only out and out2, so nothing escaped beside the destination.
    QCOMPARE(QDir(destination + QStringLiteral("/.."))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             (QStringList{"out", "out2"}));
}

void tst_ZipExtract::escapesAreRefused_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("warnings");

    // One pattern covers every escape here: files and folders give 'Entry ... lies outside', and
    // links give 'Symbolic link ... points outside'.
    const QString outside = QStringLiteral("^QZip: (Entry|Symbolic link) .* (lies|points) outside");
    QTest::newRow("file through ..")
        << QList<Entry>{Entry::stored("a/../../evil", "x")} << outside << 1;
    QTest::newRow("folder through ..")
        << QList<Entry>{Entry::directory("a/../../evil/")} << outside << 1;
    // The path reached starts with the same characters as 'out', so this row shows that
    // containment is judged by whole path components.
    QTest::newRow("into a sibling with the same start")
        << QList<Entry>{Entry::stored("a/../../out2/evil", "x")} << outside << 1;
    QTest::newRow("absolute link") << QList<Entry>{Entry::symlink("l", "/etc")} << outside << 1;
    QTest::newRow("link up") << QList<Entry>{Entry::symlink("l", "../out2")} << outside << 1;
    QTest::newRow("link up from a folder")
        << QList<Entry>{Entry::symlink("a/b/l", "../../..")} << outside << 1;
    // here leads to the destination, so here/.. is its parent; the next row makes up before here
    // exists, and refusal is still required.
    QTest::newRow("link through an earlier link")
        << QList<Entry>{Entry::symlink("here", "."), Entry::symlink("up", "here/..")} << outside
        << 1;
    QTest::newRow("link through a later link")
        << QList<Entry>{Entry::symlink("up", "here/.."), Entry::symlink("here", ".")} << outside
        << 1;
    // The loop warning says the archive's links are removed, which the later check for links
    // leading outside relies on.
    const QString loop = QStringLiteral(
        "^QZip: Symbolic link a leads into a loop of links, removing the archive's links$");
    QTest::newRow("link loop") << QList<Entry>{Entry::symlink("a", "b"), Entry::symlink("b", "a")}
                               << loop << 1;
    QTest::newRow("link to itself") << QList<Entry>{Entry::symlink("a", "a")} << loop << 1;
    // Resolving a needs a to be resolved first, so a target inside the link itself is a loop as
    // well.
    QTest::newRow("link into itself") << QList<Entry>{Entry::symlink("a", "a/x")} << loop << 1;
    QTest::newRow("link without target")
        << QList<Entry>{Entry::symlink("l", "")}
        << QStringLiteral("^QZip: Symbolic link l has no usable target") << 1;
    QTest::newRow("link target of 4096 bytes")
        << QList<Entry>{Entry::symlink("l", QByteArray(4096, 'x'))}
        << QStringLiteral("^QZip: Symbolic link l has a target of 4096 bytes or more") << 1;
}

void tst_ZipExtract::escapesAreRefused()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, warning);
    QFETCH(int, warnings);
    const QString destination = freshFolder();

    // Every row expects one warning; each expected one is announced before the extraction.
    for (int i = 0; i < warnings; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!extract(entries, destination));
    const QDir parent(destination + QStringLiteral("/.."));
    // System is included so that a link made beside out would also be listed.
    QCOMPARE(parent.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             (QStringList{"out", "out2"}));
    QVERIFY(QDir(parent.filePath(QStringLiteral("out2"))).isEmpty());
    // No link left behind points outside.
    for (const QFileInfo &info :
         QDir(destination).entryInfoList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // Only links that resolve are checked; a dangling link has no canonical path to compare.
        if (info.isSymLink() && info.exists())
            QVERIFY2(
                info.canonicalFilePath().startsWith(QFileInfo(destination).canonicalFilePath()),
                qPrintable(info.filePath()));
    }
}

void tst_ZipExtract::linksInside()
{
    const QString destination = freshFolder();
    // libx.so's target is relative to lib, and bin/x's is relative to bin, a folder the archive
    // never lists; self pointing at . stays inside.
    QVERIFY(extract({Entry::directory("lib/"), Entry::stored("lib/libx.so.1", "library"),
                     Entry::symlink("lib/libx.so", "libx.so.1"),
                     Entry::symlink("bin/x", "../lib/libx.so"), Entry::symlink("self", ".")},
                    destination));
    // symLinkTarget resolves one level: bin/x leads to the absolute path of lib/libx.so.
    QCOMPARE(QFileInfo(destination + QStringLiteral("/bin/x")).symLinkTarget(),
             QFileInfo(destination + QStringLiteral("/lib/libx.so")).absoluteFilePath());
    // Reading through both links reaches the library file's data.
    QCOMPARE(readFile(destination + QStringLiteral("/bin/x")), QByteArray("library"));
}

void tst_ZipExtract::namesLandingOnOneFile_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QStringList>("files"); // each as path=content
    QTest::addColumn<QString>("warning");   // a regular expression

    Entry flagged = Entry::stored("\xc3\xa9.txt", "second");
    // Bit 0x0800 of the general-purpose flags marks a name as UTF-8.
    flagged.flags = 0x0800;
    // Without that flag, names are read as code page 437, in which these two bytes give the
    // distinct names the row expects.
    QTest::newRow("code page 437 names one accent apart")
        << QList<Entry>{Entry::stored("\x82t\x82.txt", "first"),
                        Entry::stored("\x8at\x82.txt", "second")}
        << QStringList{"été.txt=first", "èté.txt=second"} << QString();
    // The code page 437 name and the flagged UTF-8 name come out the same, so the later entry,
    // 'second', replaces the first with a warning.
    QTest::newRow("one name in code page 437 and in UTF-8")
        << QList<Entry>{Entry::stored("\x82.txt", "first"), flagged} << QStringList{"é.txt=second"}
        << QStringLiteral("^QZip: Entry é.txt replaces entry é.txt, extracted to the same file "
                          ".*/out/é.txt$");
    QTest::newRow("one name twice")
        << QList<Entry>{Entry::stored("a", "first"), Entry::deflated("a", "second")}
        << QStringList{"a=second"}
        << QStringLiteral("^QZip: Entry a replaces entry a, extracted to the same file .*/out/a$");
    // Different spellings of one path are normalised to that path; the warning names the later
    // entry as the archive spells it.
    QTest::newRow("a name and its ./ spelling")
        << QList<Entry>{Entry::stored("./d/a", "first"), Entry::stored("d/a", "second")}
        << QStringList{"d/a=second"} << QStringLiteral("^QZip: Entry d/a replaces entry d/a");
    QTest::newRow("a name and one through ..")
        << QList<Entry>{Entry::stored("b", "first"), Entry::stored("d/../b", "second")}
        << QStringList{"b=second"} << QStringLiteral("^QZip: Entry d/../b replaces entry b");
    QTest::newRow("a name and one through a link of the archive")
        << QList<Entry>{Entry::directory("d/"), Entry::symlink("l", "d"),
                        Entry::stored("d/f", "first"), Entry::stored("l/f", "second")}
        << QStringList{"d/f=second"} << QStringLiteral("^QZip: Entry l/f replaces entry d/f");
}

// Distinct names stay distinct files; entries that still land on one file
// are written in the archive's order, the later kept, and said.
void tst_ZipExtract::namesLandingOnOneFile()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QStringList, files);
    QFETCH(QString, warning);
    const QString destination = freshFolder();

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(extract(entries, destination));
    for (const QString &file : files) {
        // Each expected file is written as path=content; the two halves are split on '='.
        const QStringList pathAndContent = file.split(u'=');
        QCOMPARE(readFile(destination + u'/' + pathAndContent.at(0)),
                 pathAndContent.at(1).toUtf8());
    }
}

// A disk may reach one file by two names (one that folds case, a folder
// mounted twice): entries landing there are said as well. A child in a mount
// namespace of its own shows one folder under a second name.
void tst_ZipExtract::oneFileReachedByTwoNames()
{
    // A bind mount needs root.
    if (!TestSupport::runsAsRoot())
        QSKIP("mounting a folder needs root");
    // Skips where unshare is missing or cannot make a mount namespace.
    REQUIRE_TOOL(QProcess::execute(QStringLiteral("unshare"),
                                   {QStringLiteral("--mount"), QStringLiteral("true")})
                     == 0,
                 "unshare cannot make a mount namespace here");
    const QString destination = freshFolder();
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/a")));
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/b")));
    const QString archivePath = destination + QStringLiteral(".zip");
    QVERIFY(writeFile(archivePath, ZipFixture::archive({Entry::stored("a/f", "first"),
                                                        Entry::stored("b/f", "second")})));

    QProcess child;
    // In a mount namespace of its own, the shell binds a over b, so destination/b shows a's files,
    // then execs this binary in its extract form. The 'sh' after the script is $0, so $1 is the
    // destination, $2 the binary and $3 the archive. The bind ends with the child's namespace.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$1/a\" \"$1/b\" && exec \"$2\" %1 \"$3\" \"$1\"")
                     .arg(QString::fromLatin1(ExtractMode)),
                 QStringLiteral("sh"), destination, QCoreApplication::applicationFilePath(),
                 archivePath});
    QVERIFY(child.waitForFinished(60000));
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(errors));
    // The warning comes from the child's stderr; MultilineOption lets ^ match at the start of each
    // line.
    QVERIFY2(errors.contains(QRegularExpression(
                 "^QZip: Entry b/f replaces entry a/f, extracted to the same file .*/out/b/f$",
                 QRegularExpression::MultilineOption)),
             qPrintable(errors));
    // b/f was written through the bind into a's folder, so a/f holds the later entry's data.
    QCOMPARE(readFile(destination + QStringLiteral("/a/f")), QByteArray("second"));
}

void tst_ZipExtract::existingLinksAreNotFollowedOut()
{
    const QString destination = freshFolder();
    // Absolute, so the links made below lead to out2 wherever they are resolved from.
    const QString sibling = QFileInfo(destination + QStringLiteral("/../out2")).absoluteFilePath();
    QDir().mkpath(destination);
    // Links already in the destination lead out: folder to out2, and file to out2/file, which does
    // not exist yet.
    QVERIFY(QFile::link(sibling, destination + QStringLiteral("/folder")));
    QVERIFY(QFile::link(sibling + QStringLiteral("/file"), destination + QStringLiteral("/file")));

    QTest::ignoreMessage(QtWarningMsg,
                         "QZip: folder is not a folder inside the destination folder");
    QVERIFY(!extract({Entry::stored("folder/evil", "x")}, destination));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^QZip: Refusing to write .*/file through a symbolic link"));
    QVERIFY(!extract({Entry::stored("file", "x")}, destination));
    // Neither link was written through, so out2 stays empty.
    QVERIFY(QDir(sibling).isEmpty());

    // Two links that point at each other; the reader has to notice the loop rather than follow it.
    QVERIFY(QFile::link(QStringLiteral("loop2"), destination + QStringLiteral("/loop1")));
    QVERIFY(QFile::link(QStringLiteral("loop1"), destination + QStringLiteral("/loop2")));
    QTest::ignoreMessage(
        QtWarningMsg,
        "QZip: Symbolic link loop1 in the destination folder leads into a loop of links");
    QVERIFY(!extract({Entry::stored("loop1/x", "x")}, destination));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), destination + QStringLiteral("/dangling")));
    QTest::ignoreMessage(QtWarningMsg, "QZip: Symbolic link dangling in the destination folder "
                                       "leads to something that is not a folder");
    QVERIFY(!extract({Entry::stored("dangling/x", "x")}, destination));
    // The dangling link is not followed to create its target.
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/nowhere")));
}

void tst_ZipExtract::linkChains_data()
{
    QTest::addColumn<int>("onDisk");      // links already there, the last to the folder "end"
    QTest::addColumn<int>("inArchive");   // links the archive puts in front of them
    QTest::addColumn<QString>("warning"); // empty when the chain is followed

    // 40 links is the limit the Linux kernel follows in one path lookup; the archive and the disk
    // links count against it together.
    const QString archiveLinks = QStringLiteral("^QZip: Symbolic link a0 takes more than 40 links "
                                                "to follow, removing the archive's links$");
    const QString diskLinks = QStringLiteral(
        "^QZip: Symbolic link d0 in the destination folder takes more than 40 links to follow$");
    QTest::newRow("40 in the archive") << 0 << 40 << QString();
    QTest::newRow("41 in the archive") << 0 << 41 << archiveLinks;
    QTest::newRow("40 already there") << 40 << 0 << QString();
    QTest::newRow("41 already there") << 41 << 0 << diskLinks;
    // 20 plus 20 is exactly 40 and is followed; the next row's 21 plus 20 is 41 and is refused
    // with the warning that names a0.
    QTest::newRow("20 in the archive before 20 already there") << 20 << 20 << QString();
    QTest::newRow("21 in the archive before 20 already there") << 20 << 21 << archiveLinks;
}

// A file written through a chain of links: followed when the kernel follows
// it (40 links at most, the first among them), refused when it does not.
void tst_ZipExtract::linkChains()
{
    QFETCH(int, onDisk);
    QFETCH(int, inArchive);
    QFETCH(QString, warning);
    const QString destination = freshFolder();
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/end")));
    // d0 leads to d1 and so on; the last link leads to end, all by relative names.
    for (int i = 0; i < onDisk; ++i) {
        const QString next =
            i == onDisk - 1 ? QStringLiteral("end") : QStringLiteral("d%1").arg(i + 1);
        QVERIFY(QFile::link(next, destination + QStringLiteral("/d%1").arg(i)));
    }
    QList<Entry> entries;
    // a0 leads to a1 and so on; the last leads to d0 when disk links exist, and to end otherwise.
    for (int i = 0; i < inArchive; ++i) {
        const QByteArray next = i < inArchive - 1 ? "a" + QByteArray::number(i + 1)
                                : onDisk > 0      ? QByteArray("d0")
                                                  : QByteArray("end");
        entries.append(Entry::symlink("a" + QByteArray::number(i), next));
    }
    // The file is written through the head of the whole chain.
    const QByteArray head = inArchive > 0 ? "a0" : "d0";
    entries.append(Entry::stored(head + "/file", "through the chain"));

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QCOMPARE(extract(entries, destination), warning.isEmpty());
    if (warning.isEmpty()) {
        // Uses the kernel's resolution rather than canonicalFilePath, to check that the kernel
        // itself reaches end through the chain.
        QCOMPARE(kernelRealPath(destination + u'/' + QString::fromLatin1(head)),
                 QFileInfo(destination + QStringLiteral("/end")).canonicalFilePath());
        QCOMPARE(readFile(destination + QStringLiteral("/end/file")),
                 QByteArray("through the chain"));
    } else {
        // On refusal no file reaches end, and a0 is not left as a link, as the warning's removal
        // of the archive's links says.
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/end/file")));
        QVERIFY(!QFileInfo(destination + QStringLiteral("/a0")).isSymLink());
    }
}

void tst_ZipExtract::thingsInTheWayAreNotWrittenInto_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("reason");
    // The pipe and the device are refused for one reason; the hard link is refused for another.
    const QString notAFile = QStringLiteral("into something that is not a plain file");
    QTest::newRow("pipe without a reader") << "pipe" << notAFile;
    QTest::newRow("device") << "device" << notAFile;
    QTest::newRow("hard link to a file outside")
        << "hard link" << QStringLiteral("into a file with other hard links");
}

// Where a file entry goes, the destination already holds something else than
// a plain file of its own: extraction neither hangs on it nor writes through
// it, and stops there.
void tst_ZipExtract::thingsInTheWayAreNotWrittenInto()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    const QString destination = freshFolder();
    QDir().mkpath(destination);
    // A file beside out: the hard link case makes destination/f the same file, and 'kept' must
    // survive.
    const QString outside = destination + QStringLiteral("/../outside");
    QVERIFY(writeFile(outside, "kept"));
    const QByteArray path = QFile::encodeName(destination + QStringLiteral("/f"));
    if (thing == QLatin1String("pipe")) {
        // Opening a FIFO with no reader for writing would block, which is why the extraction runs
        // in a child held to a minute.
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
    } else if (thing == QLatin1String("device")) {
        if (!TestSupport::runsAsRoot())
            QSKIP("making a device node needs root");
        QCOMPARE(::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)), 0); // a null device
    } else {
        // destination/f becomes a second name for the outside file, so writing it would change
        // that file.
        QCOMPARE(::link(QFile::encodeName(outside).constData(), path.constData()), 0);
    }
    const QString archivePath = destination + QStringLiteral(".zip");
    QVERIFY(writeFile(archivePath, ZipFixture::archive({Entry::stored("f", "payload")})));

    const ChildExtraction child = extractInChild(archivePath, destination);
    QVERIFY2(child.ended, "the extraction did not end within a minute");
    // Exit code 1 is a refused extraction; -1 would mean a crash or a kill.
    QCOMPARE(child.exitCode, 1);
    QVERIFY2(child.errors.contains(QRegularExpression("^QZip: Refusing to write .*/f "
                                                      + QRegularExpression::escape(reason))),
             qPrintable(child.errors));
    QCOMPARE(readFile(outside), QByteArray("kept"));
}

void tst_ZipExtract::permissions()
{
    Entry script = Entry::stored("bin/run", "#!/bin/sh\n");
    // Regular-file type bits plus mode 0750 in the high 16 bits.
    script.attributes = 0100750u << 16;
    Entry noMode = Entry::stored("bin/plain", "plain");
    // No recorded mode at all.
    noMode.attributes = 0;
    Entry dosReadOnly = Entry::stored("bin/dos", "dos");
    // The upper byte 0 of versionMadeBy marks an MS-DOS host, whose attribute bit 0x01 is
    // read-only.
    dosReadOnly.versionMadeBy = 0x0014;
    dosReadOnly.attributes = 0x01;
    const QString destination = freshFolder();

    // A folder listed twice takes its later mode, as a file takes its later
    // data, however many folders of its depth come between.
    QList<Entry> entries = {Entry::directory("bin/", 040550),
                            script,
                            noMode,
                            dosReadOnly,
                            Entry::directory("bin/sub/", 040500),
                            Entry::directory("d00/", 040700)};
    // i = 1 gives 'dd1' and i = 10 gives 'd10', so 31 folders of d00's depth come between its two
    // entries.
    for (int i = 1; i < 32; ++i)
        entries.append(Entry::directory(QByteArray::number(i).rightJustified(3, 'd') + '/'));
    entries.append(Entry::directory("d00/", 040750));

    // A fixed umask makes the default predictable: 0666 masked by 022 is 0644. It is restored
    // before any check can end the test early.
    const mode_t oldMask = ::umask(022);
    const bool extracted = extract(entries, destination);
    ::umask(oldMask);
    QVERIFY(extracted);
    QCOMPARE(modeOf(destination + QStringLiteral("/d00")), 0750u);
    QCOMPARE(modeOf(destination + QStringLiteral("/bin/run")), 0750u);
    // No recorded mode: the user's defaults, not a file nobody can read.
    QCOMPARE(modeOf(destination + QStringLiteral("/bin/plain")), 0644u);
    // The DOS read-only bit gives 0444 instead of 0644.
    QCOMPARE(modeOf(destination + QStringLiteral("/bin/dos")), 0444u);
    // Folder permissions arrive after their contents.
    QCOMPARE(modeOf(destination + QStringLiteral("/bin")), 0550u);
    QCOMPARE(modeOf(destination + QStringLiteral("/bin/sub")), 0500u);
    // Gives the owner write and search back, so the test folder can be removed afterwards.
    QFile::setPermissions(destination + QStringLiteral("/bin"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(destination + QStringLiteral("/bin/sub"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_ZipExtract::zipBombStaysBounded()
{
    // 256 MiB of zeros deflate to a quarter of a megabyte; the header promises
    // the format's maximum, so the entry inflates in full before it is refused.
    Entry bomb = zeroBomb(qint64(256) << 20);
    // With the declared size at the 32-bit maximum, inflation runs to its real 268,435,456 bytes
    // before the mismatch is seen.
    bomb.uncompressedSize = 0xFFFFFFFF;
    Entry smaller = bomb;
    // Declaring 1 MiB stops inflation once the output passes 1,048,576 bytes.
    smaller.uncompressedSize = 1 << 20;
    const QString destination = freshFolder();
    // VmHWM only rises, so this difference is the growth across both extractions; the 64 MiB bound
    // lies far below the 256 MiB the entry inflates to.
    const long rssBefore = peakRssKiB();

    QTest::ignoreMessage(QtWarningMsg,
                         "QZip: Entry bomb inflates to 268435456 bytes instead of its declared "
                         "4294967295, refusing it");
    QVERIFY(!extract({bomb}, destination));
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/bomb")));
    QTest::ignoreMessage(QtWarningMsg,
                         "QZip: Entry bomb inflates to more than its declared 1048576 bytes, "
                         "refusing it");
    QVERIFY(!extract({smaller}, destination));
    QVERIFY2(peakRssKiB() - rssBefore < 64 * 1024,
             qPrintable(QStringLiteral("peak RSS grew by %1 KiB").arg(peakRssKiB() - rssBefore)));
}

void tst_ZipExtract::hostileArchives_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<bool>("outsideLinks");    // the destination already holds links leading out
    QTest::addColumn<bool>("extractedBefore"); // and what the archive makes
    QTest::addColumn<bool>("extracts");
    QTest::addColumn<QString>("warning"); // a regular expression, matched against the output
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Sixteen bytes, used as the data of most rows.
    const QByteArray payload("sixteen bytes..!");
    // With a link named file leading to out2/file, a name cut short at its NUL would be written
    // through that link. The doubled backslashes match the \0 the warning prints for the NUL.
    QTest::newRow("NUL in a file name over an outside link")
        << QList<Entry>{Entry::stored(QByteArray("file\0x", 6), payload)} << true << false << false
        << "QZip: Entry file\\\\0x holds a NUL character, refusing it" << QStringList()
        << QStringList();
    QTest::newRow("NUL at the end of a name")
        << QList<Entry>{Entry::stored(QByteArray("s\0", 2), payload)} << false << false << false
        << "QZip: Entry s\\\\0 holds a NUL character, refusing it" << QStringList()
        << QStringList{"s"};
    QTest::newRow("NUL in a link target")
        << QList<Entry>{Entry::symlink("l", QByteArray("..\0", 3))} << false << false << false
        << "QZip: Symbolic link l has a target holding a NUL character, refusing it"
        << QStringList() << QStringList{"l"};
    QTest::newRow("link to . under a 65,535-byte name")
        << selfLinkUnderLongName() << false << false << true << QString() << QStringList{"l", "ff"}
        << QStringList();
    QTest::newRow("200 links 39 hops deep")
        << deepLinks(200, false) << false << false << true << QString()
        << QStringList{"l", "m0", "m199"} << QStringList();
    QTest::newRow("files through 200 links 39 hops deep")
        << deepLinks(200, true) << false << false << true << QString()
        << QStringList{"m0", "f0", "f199"} << QStringList();
    // Built before freshFolder runs, from a path of the same shape, a short number then out, so
    // the depth comes close to what the row's real folder allows.
    const QList<Entry> deep = deepFolders(m_dir.path() + QStringLiteral("/000/out/"));
    // extractedBefore makes all 2,000 folders exist already: the case deepFolders says costs the
    // cube of the depth when each is checked by canonical path.
    QTest::newRow("a file 2,000 folders deep, extracted again")
        << deep << false << true << true << QString()
        << QStringList{QString::fromLatin1(deep.first().name)} << QStringList();
    const QList<Entry> library = {Entry::directory("lib/"), Entry::stored("lib/libx.so.1", payload),
                                  Entry::symlink("lib/libx.so", "libx.so.1")};
    QTest::newRow("links, extracted again")
        << library << false << true << true << QString()
        << QStringList{"lib/libx.so", "lib/libx.so.1"} << QStringList();
    // The destination already holds a link named folder that leads to out2. The archive's own link
    // of that name fails with File exists, and the row expects no inside afterwards.
    QTest::newRow("link where a link to elsewhere is already")
        << QList<Entry>{Entry::stored("inside", payload), Entry::symlink("folder", "inside")}
        << true << false << false << "QZip: Cannot create symbolic link .*/folder: File exists$"
        << QStringList() << QStringList{"inside"};
    QTest::newRow("100 records, one local header")
        << recordsSharingOneHeader() << false << false << false
        << "QZip: Entries bomb and bomb overlap in the archive \\(possible zip bomb\\), refusing "
           "it"
        << QStringList() << QStringList{"bomb"};
    QTest::newRow("data running into the next entry")
        << dataRunningIntoTheNextEntry() << false << false << false
        << "QZip: Entries first and second overlap in the archive" << QStringList()
        << QStringList{"first", "second"};

    Entry renamed = Entry::stored("inside", "x");
    // Only the local header carries '../evil'; the central record says inside, and the mismatch is
    // refused.
    renamed.localName = "../evil";
    QTest::newRow("local name differs from its record")
        << QList<Entry>{renamed} << false << false << false
        << "QZip: The local header of inside does not match its central record" << QStringList()
        << QStringList{"inside"};
    // Zero-length entries next to each other must not count as overlapping.
    QTest::newRow("empty entries back to back")
        << QList<Entry>{Entry::stored("a", {}), Entry::stored("b", {}), Entry::directory("c/"),
                        Entry::stored("c/d", {})}
        << false << false << true << QString() << QStringList{"a", "b", "c/d"} << QStringList();
}

// Each archive is extracted by a child, so its peak memory and time are its
// own; whatever it holds, nothing lands outside and nothing costs much more
// than what it extracts.
void tst_ZipExtract::hostileArchives()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(bool, outsideLinks);
    QFETCH(bool, extractedBefore);
    QFETCH(bool, extracts);
    QFETCH(QString, warning);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString destination = freshFolder();
    const QString sibling = QFileInfo(destination + QStringLiteral("/../out2")).absoluteFilePath();
    // Links leading out, made before the archive is written or extracted.
    if (outsideLinks) {
        QDir().mkpath(destination);
        QVERIFY(
            QFile::link(sibling + QStringLiteral("/file"), destination + QStringLiteral("/file")));
        QVERIFY(QFile::link(sibling, destination + QStringLiteral("/folder")));
    }
    const QString archivePath = destination + QStringLiteral(".zip");
    QVERIFY(writeFile(archivePath, ZipFixture::archive(entries)));
    // The first extraction runs in this process; the child then extracts again over what it made.
    if (extractedBefore)
        QVERIFY(ZipReader(archivePath).extractAll(destination));

    const ChildExtraction child = extractInChild(archivePath, destination);
    QVERIFY2(child.ended, "the extraction did not end within a minute");
    QVERIFY2(child.exitCode == (extracts ? 0 : 1),
             qPrintable(QString::number(child.exitCode) + u' ' + child.errors));
    if (!warning.isEmpty())
        QVERIFY2(child.errors.contains(QRegularExpression(warning)), qPrintable(child.errors));

    // Generous bounds that the quadratic forms miss by far: gigabytes, minutes.
    const long peakKiB = QRegularExpression(QStringLiteral("peak-rss-kib (\\d+)"))
                             .match(child.output)
                             .captured(1)
                             .toLong();
    QVERIFY2(peakKiB > 0 && peakKiB < 256 * 1024, qPrintable(child.output));
    QVERIFY2(child.elapsed < 20000, qPrintable(QStringLiteral("took %1 ms").arg(child.elapsed)));

    // A path counts as present if it is a link, even a dangling one, or if it exists.
    for (const QString &path : present)
        QVERIFY2(QFileInfo(destination + u'/' + path).isSymLink()
                     || QFileInfo::exists(destination + u'/' + path),
                 qPrintable(path));
    for (const QString &path : absent)
        QVERIFY2(!QFileInfo(destination + u'/' + path).isSymLink()
                     && !QFileInfo::exists(destination + u'/' + path),
                 qPrintable(path));
    QVERIFY(QDir(sibling).isEmpty());
    // Where links can be, none leads out. Walking a tree by whole paths costs
    // the square of its depth; rm steps into each folder from its parent.
    if (outsideLinks || std::any_of(entries.cbegin(), entries.cend(), isLink)) {
        const QString root = QFileInfo(destination).canonicalFilePath();
        QDirIterator it(destination, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // The test's own outside links at the top of the destination are skipped; every other
            // link is checked.
            if (!info.isSymLink() || (outsideLinks && info.absolutePath() == destination))
                continue;
            // An empty result, a dangling or looping link, leads nowhere and is accepted.
            const QString real = kernelRealPath(info.filePath());
            QVERIFY2(real.isEmpty() || real == root || real.startsWith(root + u'/'),
                     qPrintable(info.filePath()));
        }
    }
    // rm steps into each folder from its parent, so removing the 2,000-deep tree does not cost the
    // square of its depth.
    QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), destination}), 0);
}

// The destination "/" is the one whose canonical path ends in a separator;
// a child process made root of a scratch folder extracts there.
void tst_ZipExtract::extractIntoTheRootFolder()
{
    if (!TestSupport::runsAsRoot())
        QSKIP("changing the root folder needs root");
    const QString scratch = freshFolder();
    QDir().mkpath(scratch);
    QByteArray bytes = ZipFixture::archive({Entry::stored("etc/x", "x"), Entry::directory("bin/"),
                                            Entry::symlink("bin/sh", "../etc/x")});

    // The child becomes root of scratch, so '/' is scratch. It exits 2 if that fails, apart from 1
    // for a refused extraction, and uses _exit so no exit handlers run in the forked copy.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chroot(QFile::encodeName(scratch).constData()) != 0 || ::chdir("/") != 0)
            ::_exit(2);
        QBuffer buffer(&bytes);
        ::_exit(ZipReader(&buffer).extractAll(QStringLiteral("/")) ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(readFile(scratch + QStringLiteral("/etc/x")), QByteArray("x"));
    // From bin, '../etc/x' resolves to scratch/etc/x when seen from outside the child's root.
    QCOMPARE(QFileInfo(scratch + QStringLiteral("/bin/sh")).symLinkTarget(),
             scratch + QStringLiteral("/etc/x"));
    // Nothing beyond the archive's two top-level names was made at the root.
    QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"bin", "etc"}));
}

void tst_ZipExtract::fullDiskIsReported()
{
    const QString destination = freshFolder();
    // With writes capped at 64 KiB, the 1 MiB entry fails with File too large, while the small
    // entry before it fits.
    const TestSupport::FileSizeLimit limit(64 * 1024);
    QVERIFY(limit.isSet());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^QZip: Cannot write .*/big: File too large$"));
    QVERIFY(
        !extract({Entry::stored("small", "fits"), Entry::deflated("big", QByteArray(1 << 20, 'b'))},
                 destination));
    QCOMPARE(readFile(destination + QStringLiteral("/small")), QByteArray("fits"));
    // The failed entry leaves no partial file behind.
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/big")));
}

bool tst_ZipExtract::extractAsOrdinaryUser(const QByteArray &archive, const QString &destination)
{
    // Kept under m_dir; the two chmod calls that follow let another user reach and read the
    // archive.
    const QString archivePath = m_dir.filePath(QStringLiteral("nobody.zip"));
    if (!writeFile(archivePath, archive))
        return false;
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(archivePath).constData(), 0644);
    // The extract form run as an ordinary user; the result is whether it succeeded.
    return TestSupport::runAsOrdinaryUser(
        {QString::fromLatin1(ExtractMode), archivePath, destination});
}

void tst_ZipExtract::readOnlyFoldersAsUnprivilegedUser()
{
    // The read-only folders hold files, so each folder's mode can only be set after its contents
    // have been written.
    Entry readOnlyFile = Entry::stored("ro/file", "read-only");
    readOnlyFile.attributes = 0100444u << 16;
    const QByteArray archive = ZipFixture::archive(
        {Entry::directory("ro/", 040555), Entry::directory("ro/locked/", 040500), readOnlyFile,
         Entry::stored("ro/locked/inner", "inner")});
    const QString destination = freshFolder();
    QDir().mkpath(destination);
    // As root, the destination is handed to nobody so that the ordinary user can write into it.
    if (TestSupport::runsAsRoot()) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QCOMPARE(
            ::chown(QFile::encodeName(destination).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ::chmod(QFile::encodeName(destination + QStringLiteral("/..")).constData(), 0755);

    // The first run creates everything and leaves the read-only modes in place.
    QVERIFY(extractAsOrdinaryUser(archive, destination));
    // Again, over what the first extraction made, read-only files among it.
    QVERIFY(extractAsOrdinaryUser(archive, destination));
    QCOMPARE(readFile(destination + QStringLiteral("/ro/file")), QByteArray("read-only"));
    QCOMPARE(modeOf(destination + QStringLiteral("/ro/file")), 0444u);
    QCOMPARE(readFile(destination + QStringLiteral("/ro/locked/inner")), QByteArray("inner"));
    QCOMPARE(modeOf(destination + QStringLiteral("/ro")), 0555u);
    QCOMPARE(modeOf(destination + QStringLiteral("/ro/locked")), 0500u);
}

void tst_ZipExtract::unwritableDestinationAsUnprivilegedUser()
{
    const QString destination = freshFolder();
    QDir().mkpath(destination);
    ::chmod(QFile::encodeName(destination + QStringLiteral("/..")).constData(), 0755);
    // Not writable for its owner either, so it stays closed when the owner runs the test.
    ::chmod(QFile::encodeName(destination).constData(), 0555);

    // The destination's mode 0555 denies writing, so the extraction fails and creates nothing.
    QVERIFY(
        !extractAsOrdinaryUser(ZipFixture::archive({Entry::stored("a/b.txt", "b")}), destination));
    QVERIFY(QDir(destination).isEmpty());
}

// Run as "tst_zipextract --extract ARCHIVE FOLDER", the binary extracts one
// archive, prints its peak memory and exits 0 on success: the form the tests
// start as another user or to measure one extraction alone.
int main(int argc, char *argv[])
{
    // Exactly --extract ARCHIVE FOLDER; any other arguments run the tests.
    if (argc == 4 && qstrcmp(argv[1], ExtractMode) == 0) {
        QCoreApplication app(argc, argv);
        const bool extracted =
            ZipReader(QString::fromLocal8Bit(argv[2])).extractAll(QString::fromLocal8Bit(argv[3]));
        // Printed whether or not the extraction succeeded; hostileArchives reads this line from
        // the child's output.
        std::printf("peak-rss-kib %ld\n", peakRssKiB());
        return extracted ? 0 : 1;
    }
    // Without the extract arguments, the binary runs the test class with QTest's usual options.
    QCoreApplication app(argc, argv);
    tst_ZipExtract test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zipextract.moc"
