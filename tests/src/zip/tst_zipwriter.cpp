/*
 * Exercises ZipWriter by writing archives to files, QBuffers and two in-file QIODevices, then
 * checking raw header fields with le and centralRecord and reading the result back through
 * ZipReader. Each test adds entries and ends the writer, by close or by leaving its scope, before
 * any bytes are inspected, because the central directory is only complete at that point.
 * BoundedDevice stands for a disk that fills up and PipeDevice for an output that cannot seek.
 * Expected warnings are announced with QTest::ignoreMessage just before the call that emits them.
 */
#include "filesizelimit.h"
#include "requiredtool.h"
#include "tst_zipfixture.h"

#include "zip/zipreader.h"
#include "zip/zipwriter.h"
#include "zip_p.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Reads a little-endian unsigned field of width bytes at offset by walking from the highest byte
// down and shifting each in. For example, bytes 0x14 0x00 with width 2 give 20. Width must be at
// most 4 to fit the result.
quint32 le(const QByteArray &bytes, qsizetype offset, int width)
{
    quint32 value = 0;
    // Starting at the last byte makes it the most significant one, which is what little-endian
    // order requires.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// Returns the offset of the index-th central directory record, counted from zero, by searching for
// the record signature again and again from one byte past the last hit. It returns -1 when fewer
// records are present.
qsizetype centralRecord(const QByteArray &archive, int index = 0)
{
    // -1 makes the first search start at offset 0.
    qsizetype at = -1;
    for (int i = 0; i <= index; ++i)
        at = archive.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
    return at;
}

// A device with a fixed capacity that refuses writes past it, like a full disk.
class BoundedDevice : public QIODevice
{
public:
    // With keepData false, only the size is tracked and no bytes are stored, so multi-gigabyte
    // archives can be written without allocating them.
    BoundedDevice(qint64 capacity, bool keepData)
        : m_capacity(capacity)
        , m_keepData(keepData)
    {
    }

    qint64 size() const override { return m_size; }
    // m_data may be longer than m_size only in principle; left() keeps the result bounded by the
    // logical size.
    QByteArray data() const { return m_data.left(m_size); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Reads stop at the logical size, so reading at or past the end returns 0 rather than an
        // error.
        const qint64 count = std::min(maxSize, m_size - pos());
        if (count <= 0)
            return 0;
        memcpy(data, m_data.constData() + pos(), size_t(count));
        return count;
    }

    qint64 writeData(const char *data, qint64 size) override
    {
        // A write that would cross the capacity is refused as a whole, with no partial write, so
        // the writer sees a plain failure as on a full disk.
        if (pos() + size > m_capacity)
            return -1;
        if (m_keepData) {
            // Grows the store only as needed; writes after a seek back overwrite earlier bytes in
            // place.
            if (m_data.size() < pos() + size)
                m_data.resize(pos() + size);
            memcpy(m_data.data() + pos(), data, size_t(size));
        }
        // Taking the maximum keeps the size when a write lands inside existing data after a seek.
        m_size = std::max(m_size, pos() + size);
        return size;
    }

private:
    qint64 m_capacity;
    bool m_keepData;
    qint64 m_size = 0;
    QByteArray m_data;
};
// Write-only and without positions, like a pipe.
class PipeDevice : public QIODevice
{
public:
    // Reporting sequential forbids seeking, so the writer cannot go back to patch local headers
    // after an entry's data is out.
    bool isSequential() const override { return true; }
    // Collects every byte written, for the test to read back through a QBuffer.
    QByteArray written;

protected:
    // The device is write-only; any read fails.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        written.append(data, size);
        return size;
    }
};
} // namespace

class tst_ZipWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void emptyArchive();
    void compressionPolicy_data();
    void compressionPolicy();
    void externalAttributes_data();
    void externalAttributes();
    void directoryNames();
    void roundTrip();
    void longNameIsChopped();
    void namesTheReaderWouldChangeAreRefused_data();
    void namesTheReaderWouldChangeAreRefused();
    void namesSpelledOtherwiseAreKept();
    void addFileFromDevice();
    void openFailures();
    void sequentialDevice();
    void shortWriteIsAFailure();
    void fullDiskIsAFailure();
    void failedEntryLeavesNoTrailingBytes();
    void addingAfterCloseKeepsTheArchive();
    void entryCountLimit();
    void archiveSizeLimit();
    void datesOutsideTheFormat_data();
    void datesOutsideTheFormat();

private:
    // One temporary folder shared by all tests; each test writes under its own file or folder name
    // so they do not collide.
    QTemporaryDir m_dir;
};

void tst_ZipWriter::initTestCase()
{
    // Redirects QStandardPaths to test locations so nothing touches the real user folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// Runs before every test function; the tests announce each expected warning with
// QTest::ignoreMessage.
void tst_ZipWriter::init()
{
    ZipFixture::failOnUnannouncedWarnings();
}

void tst_ZipWriter::emptyArchive()
{
    const QString path = m_dir.filePath(QStringLiteral("empty.zip"));
    {
        ZipWriter writer(path);
        QCOMPARE(writer.status(), ZipWriter::Ok);
        QVERIFY(writer.isWritable());
        QVERIFY(writer.exists());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // An archive without entries is only the end record: its signature and 18 zero bytes, 22 bytes
    // in all.
    QCOMPARE(file.readAll(), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));

    ZipReader reader(path);
    // ZipReader warns on this archive even though it is well formed; the test still expects a
    // count of 0 and a successful extraction.
    QTest::ignoreMessage(QtWarningMsg, "QZip: not a zip file!");
    QCOMPARE(reader.count(), 0);
    QVERIFY(reader.extractAll(m_dir.filePath(QStringLiteral("empty"))));
}

void tst_ZipWriter::compressionPolicy_data()
{
    QTest::addColumn<ZipWriter::CompressionPolicy>("policy");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("method");

    // Automatic stores content below 64 bytes and deflates from 64 up: 63 gives method 0 (stored),
    // 64 gives method 8 (deflate).
    QTest::newRow("automatic, 63 bytes") << ZipWriter::Automatic << "file" << 63 << 0u;
    QTest::newRow("automatic, 64 bytes") << ZipWriter::Automatic << "file" << 64 << 8u;
    // Under Automatic, directories and links are stored; AlwaysDeflate deflates them and even an
    // empty file.
    QTest::newRow("automatic, directory") << ZipWriter::Automatic << "dir" << 0 << 0u;
    QTest::newRow("automatic, link") << ZipWriter::Automatic << "link" << 0 << 0u;
    QTest::newRow("always, directory") << ZipWriter::AlwaysDeflate << "dir" << 0 << 8u;
    QTest::newRow("always, link") << ZipWriter::AlwaysDeflate << "link" << 0 << 8u;
    QTest::newRow("always, empty file") << ZipWriter::AlwaysDeflate << "file" << 0 << 8u;
    QTest::newRow("store only") << ZipWriter::StoreOnly << "file" << 5000 << 0u;
}

void tst_ZipWriter::compressionPolicy()
{
    QFETCH(ZipWriter::CompressionPolicy, policy);
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(quint32, method);

    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        writer.setCompressionPolicy(policy);
        QCOMPARE(writer.compressionPolicy(), policy);
        if (kind == QLatin1String("dir"))
            writer.addDirectory(QStringLiteral("d"));
        else if (kind == QLatin1String("link"))
            writer.addSymLink(QStringLiteral("l"), QStringLiteral("target"));
        else
            writer.addFile(QStringLiteral("f"), QByteArray(size, 'x'));
        writer.close();
        QCOMPARE(writer.status(), ZipWriter::Ok);
    }
    const QByteArray archive = buffer.data();
    const qsizetype central = centralRecord(archive);
    // Offset 10 of a central record is the compression method.
    QCOMPARE(le(archive, central + 10, 2), method);
    // With one entry, its local header starts at offset 0 and its method sits at offset 8.
    QCOMPARE(le(archive, 8, 2), method); // the local header's copy
    // A stored entry must have equal compressed (offset 20) and uncompressed (offset 24) sizes.
    if (method == 0)
        QCOMPARE(le(archive, central + 20, 4), le(archive, central + 24, 4));

    // Reads through a second QBuffer over the same byte array, so the writer's buffer is left as
    // it was.
    QBuffer readBuffer(&buffer.buffer());
    ZipReader reader(&readBuffer);
    const ZipReader::FileInfo info = reader.entryInfoAt(0);
    // A link's content is its target text and a directory has none.
    const QByteArray expected = kind == QLatin1String("link")  ? QByteArray("target")
                                : kind == QLatin1String("dir") ? QByteArray()
                                                               : QByteArray(size, 'x');
    QCOMPARE(reader.fileData(info.entryPath), expected);
}

void tst_ZipWriter::externalAttributes_data()
{
    using P = QFileDevice;
    // The requested permissions, the kind of entry, the expected external attribute field and the
    // permissions ZipReader reports back.
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<QFileDevice::Permissions>("readBack");

    // The writer's default creation permissions, checked in externalAttributes.
    const P::Permissions defaults = P::ReadOwner | P::WriteOwner;
    // Reading back, owner bits are reported as both Owner and User permissions, so the User flags
    // join the expected set.
    const P::Permissions defaultsBack = defaults | P::ReadUser | P::WriteUser;
    // The Unix mode sits in the high 16 bits of the attribute field: permission bits plus the type
    // bits, 0x8000 for a regular file, 0x4000 for a directory, 0xA000 for a symbolic link.
    QTest::newRow("default file") << defaults << "file" << ((0600u | 0x8000) << 16) << defaultsBack;
    QTest::newRow("default directory")
        << defaults << "dir" << ((0600u | 0x4000) << 16) << defaultsBack;
    QTest::newRow("default link") << defaults << "link" << ((0600u | 0xA000) << 16) << defaultsBack;
    QTest::newRow("owner may run") << (defaults | P::ExeOwner) << "file" << ((0700u | 0x8000) << 16)
                                   << (defaultsBack | P::ExeOwner | P::ExeUser);
    // ReadUser is written as an owner bit: ReadUser gives 0400, ReadGroup 0040, ReadOther with
    // ExeOther 0005, together 0445; reading back reports ReadOwner as well.
    QTest::newRow("user and others")
        << (P::ReadUser | P::ReadGroup | P::ReadOther | P::ExeOther) << "file"
        << ((0445u | 0x8000) << 16)
        << (P::ReadOwner | P::ReadUser | P::ReadGroup | P::ReadOther | P::ExeOther);
}

void tst_ZipWriter::externalAttributes()
{
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(QString, kind);
    QFETCH(quint32, attributes);
    QFETCH(QFileDevice::Permissions, readBack);

    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        QCOMPARE(writer.creationPermissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        writer.setCreationPermissions(permissions);
        QCOMPARE(writer.creationPermissions(), permissions);
        if (kind == QLatin1String("dir"))
            writer.addDirectory(QStringLiteral("d"));
        else if (kind == QLatin1String("link"))
            writer.addSymLink(QStringLiteral("l"), QStringLiteral("target"));
        else
            writer.addFile(QStringLiteral("f"), QByteArray("data"));
    }
    const QByteArray archive = buffer.data();
    const qsizetype central = centralRecord(archive);
    // Offset 38 of a central record is the external attribute field.
    QCOMPARE(le(archive, central + 38, 4), attributes);
    // The made-by field: high byte 3 marks Unix attributes, the low byte is 0.
    QCOMPARE(le(archive, central + 4, 2), 0x0300u);
    // Version needed to extract is 20.
    QCOMPARE(le(archive, central + 6, 2), 20u);
    // General purpose flags: only bit 11, which marks the name as UTF-8.
    QCOMPARE(le(archive, central + 8, 2), 0x0800u);

    QBuffer readBuffer(&buffer.buffer());
    ZipReader reader(&readBuffer);
    QCOMPARE(reader.entryInfoAt(0).entryPermissions, readBack);
}

void tst_ZipWriter::directoryNames()
{
    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        writer.addDirectory(QStringLiteral("a"));
        // Both spellings must end up as the same directory name.
        writer.addDirectory(QStringLiteral("a/"));
    }
    const QByteArray archive = buffer.data();
    for (int i = 0; i < 2; ++i) {
        const qsizetype central = centralRecord(archive, i);
        // Offset 28 is the name length and offset 46 the name itself: "a" gains its trailing '/',
        // and "a/" keeps its own.
        QCOMPARE(le(archive, central + 28, 2), 2u);
        QCOMPARE(archive.mid(central + 46, 2), QByteArray("a/"));
    }
}

void tst_ZipWriter::roundTrip()
{
    const QByteArray text = QByteArray("line of text\n").repeated(500);
    QBuffer buffer;
    // Taken before writing so each stored time can be checked against it.
    const QDateTime before = QDateTime::currentDateTime();
    {
        ZipWriter writer(&buffer);
        writer.setCompressionPolicy(ZipWriter::Automatic);
        writer.addDirectory(QStringLiteral("dir"));
        writer.addFile(QStringLiteral("dir/text.txt"), text);
        writer.addFile(QStringLiteral("dir/empty"), QByteArray());
        writer.addSymLink(QStringLiteral("dir/link"), QStringLiteral("text.txt"));
        // Two entries with one name are both kept; looking the name up returns the first one.
        writer.addFile(QStringLiteral("twice"), QByteArray("one"));
        writer.addFile(QStringLiteral("twice"), QByteArray("two"));
        writer.close();
        QCOMPARE(writer.status(), ZipWriter::Ok);
    }

    QBuffer readBuffer(&buffer.buffer());
    ZipReader reader(&readBuffer);
    const QList<ZipReader::FileInfo> infos = reader.fileInfoList();
    const QStringList paths = {"dir", "dir/text.txt", "dir/empty", "dir/link", "twice", "twice"};
    QCOMPARE(infos.size(), paths.size());
    for (int i = 0; i < infos.size(); ++i) {
        QCOMPARE(infos.at(i).entryPath, paths.at(i));
        // The stored time has two-second steps, so it may differ from the clock by a second or
        // two.
        QVERIFY(qAbs(infos.at(i).modified.secsTo(before)) <= 2);
    }
    QVERIFY(infos.at(0).isDirectory);
    QVERIFY(infos.at(1).isRegularFile);
    QVERIFY(infos.at(3).isSymbolicLink);
    // uncompressedSize is compared with text.size(), 13 bytes per line times 500, 6500.
    QCOMPARE(infos.at(1).uncompressedSize, text.size());
    QCOMPARE(reader.fileData(QStringLiteral("dir/text.txt")), text);
    QCOMPARE(reader.fileData(QStringLiteral("dir/link")), QByteArray("text.txt"));
    QCOMPARE(reader.fileData(QStringLiteral("twice")), QByteArray("one"));

    // An empty stored file: both sizes 0 and CRC 0.
    QCOMPARE(infos.at(2).crc, 0u);
    QCOMPARE(infos.at(2).uncompressedSize, 0);
    const QByteArray archive = buffer.data();
    // The third central record is "dir/empty": its method must be 0 and its compressed size 0.
    const qsizetype emptyRecord = centralRecord(archive, 2);
    QCOMPARE(le(archive, emptyRecord + 10, 2), 0u);
    QCOMPARE(le(archive, emptyRecord + 20, 4), 0u);
}

void tst_ZipWriter::longNameIsChopped()
{
    // 'é' takes two UTF-8 bytes: 65535 cuts the last one in half.
    const QString name = QString(40000, QChar(0xE9));
    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        QTest::ignoreMessage(QtWarningMsg,
                             "QZip: Filename is too long, chopping it to 65535 bytes");
        writer.addFile(name, QByteArray("x"));
    }
    const QByteArray archive = buffer.data();
    const qsizetype central = centralRecord(archive);
    // Both the central name length and the local one at offset 26 are 65535; the name is the UTF-8
    // bytes cut at that length, with no care for character boundaries.
    QCOMPARE(le(archive, central + 28, 2), 65535u);
    QCOMPARE(archive.mid(central + 46, 65535), name.toUtf8().left(65535));
    QCOMPARE(le(archive, 26, 2), 65535u);
}

void tst_ZipWriter::namesTheReaderWouldChangeAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("warning");

    // Each row gives the kind of entry, the name, a link target when the kind is "link", and the
    // exact warning expected.
    QTest::newRow("file named as a folder")
        << "file"
        << "a/" << QString() << "QZip: Cannot add a/: the name of a file ends with '/'";
    QTest::newRow("link named as a folder")
        << "link"
        << "l/"
        << "x"
        << "QZip: Cannot add l/: the name of a symbolic link ends with '/'";
    QTest::newRow("file without a name")
        << "file" << QString() << QString()
        << "QZip: Cannot add : no name is left once leading '.' and '/' are dropped";
    QTest::newRow("file named by dots and slashes")
        << "file"
        << "./." << QString()
        << "QZip: Cannot add ./.: no name is left once leading '.' and '/' are dropped";
    // A directory name gets a trailing '/' before it is checked, so the warning shows "/" and "./"
    // for an empty name and a ".".
    QTest::newRow("directory without a name")
        << "dir" << QString() << QString()
        << "QZip: Cannot add /: no name is left once leading '.' and '/' are dropped";
    QTest::newRow("directory named by a dot")
        << "dir"
        << "." << QString()
        << "QZip: Cannot add ./: no name is left once leading '.' and '/' are dropped";
    QTest::newRow("dot file") << "file"
                              << ".profile" << QString()
                              << "QZip: Cannot add .profile: it reads back as profile";
    QTest::newRow("leading ../") << "file"
                                 << "../up" << QString()
                                 << "QZip: Cannot add ../up: it reads back as up";
    QTest::newRow("absolute name")
        << "file"
        << "/etc/x" << QString() << "QZip: Cannot add /etc/x: it reads back as etc/x";
    QTest::newRow("lone surrogate, written as '?'")
        << "file" << QStringLiteral("%1x").arg(QChar(0xD800)) << QString()
        << "QZip: Cannot add ?x: it reads back as ?x";
    QTest::newRow("file naming the destination")
        << "file"
        << "x/.." << QString() << "QZip: Cannot add x/..: it names the destination folder itself";
    QTest::newRow("file leading out")
        << "file"
        << "a/../../up" << QString()
        << "QZip: Cannot add a/../../up: it lies outside the destination folder";
    // The appended '/' shows in the warning here too.
    QTest::newRow("directory leading out")
        << "dir"
        << "a/../.." << QString()
        << "QZip: Cannot add a/../../: it lies outside the destination folder";
    QTest::newRow("NUL in a name") << "file" << QStringLiteral("a%1b").arg(QChar(0)) << QString()
                                   << "QZip: Cannot add a\\0b: it holds a NUL character";
    QTest::newRow("link without a target")
        << "link"
        << "l" << QString() << "QZip: Cannot add l: it has no usable target";
    QTest::newRow("NUL in a link target")
        << "link"
        << "l" << QStringLiteral("x%1").arg(QChar(0))
        << "QZip: Cannot add l: it has a target holding a NUL character";
    QTest::newRow("absolute link target")
        << "link"
        << "l"
        << "/etc/passwd"
        << "QZip: Cannot add l: it points outside the destination folder";
    QTest::newRow("link target leading out")
        << "link"
        << "l"
        << "../x"
        << "QZip: Cannot add l: it points outside the destination folder";
    QTest::newRow("link target leading out of its folder")
        << "link"
        << "a/l"
        << "../../x"
        << "QZip: Cannot add a/l: it points outside the destination folder";
    // 4096 bytes is the first target length refused; the warning states the bound.
    QTest::newRow("link target of 4096 bytes")
        << "link"
        << "l" << QString(4096, u'x')
        << "QZip: Cannot add l: it has a target of 4096 bytes or more, longer than a link can "
           "hold";
}

// Names the reader would read back as something else, or refuse to extract,
// are refused when added; the entries around them are kept.
void tst_ZipWriter::namesTheReaderWouldChangeAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(QString, warning);

    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        // An entry before the refused one checks that a refusal does not disturb what is already
        // written.
        writer.addFile(QStringLiteral("before"), QByteArray("b"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        if (kind == QLatin1String("link"))
            writer.addSymLink(name, target);
        else if (kind == QLatin1String("dir"))
            writer.addDirectory(name);
        else
            writer.addFile(name, QByteArray("data"));
        QCOMPARE(writer.status(), ZipWriter::OtherError);
        // An entry after the refused one checks that the writer keeps working after a refusal.
        writer.addFile(QStringLiteral("after"), QByteArray("a"));
    }
    QBuffer readBuffer(&buffer.buffer());
    ZipReader reader(&readBuffer);
    // Only "before" and "after" are in the archive; the refused entry left nothing behind.
    QCOMPARE(reader.count(), 2);
    QCOMPARE(reader.entryInfoAt(1).entryPath, QStringLiteral("after"));
    // Extracting into a folder named after the row proves the archive holds nothing ZipReader
    // would refuse.
    QVERIFY(reader.extractAll(m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()))));
}

// A leading "./" or a doubled '/' changes how a name is spelled, not where it
// lands: such names are kept, and come back in the reader's spelling.
void tst_ZipWriter::namesSpelledOtherwiseAreKept()
{
    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        writer.addFile(QStringLiteral("./a"), QByteArray("a"));
        writer.addDirectory(QStringLiteral("d//"));
        writer.addFile(QStringLiteral("d//b"), QByteArray("b"));
        writer.addSymLink(QStringLiteral("d/up"), QStringLiteral("../a"));
        writer.addFile(QStringLiteral("d/../c"), QByteArray("c"));
        writer.close();
        QCOMPARE(writer.status(), ZipWriter::Ok);
    }
    QBuffer readBuffer(&buffer.buffer());
    ZipReader reader(&readBuffer);
    QStringList paths;
    for (const ZipReader::FileInfo &info : reader.fileInfoList())
        paths.append(info.entryPath);
    // The reader drops the leading "./" and the directory's trailing '/', but keeps "d//b" and
    // "d/../c" spelled as written.
    QCOMPARE(paths, (QStringList{"a", "d", "d//b", "d/up", "d/../c"}));
    const QString target = m_dir.filePath(QStringLiteral("spelled-otherwise"));
    QVERIFY(reader.extractAll(target));
    // The link target "../a" inside "d" resolves to the archive's "a", inside the destination
    // folder.
    QCOMPARE(QFileInfo(target + QStringLiteral("/d/up")).symLinkTarget(),
             QFileInfo(target + QStringLiteral("/a")).absoluteFilePath());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/d/b")));
    // "d/../c" lands at the top of the destination, not in "d".
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/c")));
}

void tst_ZipWriter::addFileFromDevice()
{
    QBuffer archiveBuffer;
    ZipWriter writer(&archiveBuffer);

    QByteArray closedBytes("from a closed device");
    QBuffer closed(&closedBytes);
    // A closed device is opened for reading by the writer and closed again afterwards.
    writer.addFile(QStringLiteral("closed"), &closed);
    QVERIFY(!closed.isOpen());

    QByteArray openBytes("from an open device");
    QBuffer open(&openBytes);
    QVERIFY(open.open(QIODevice::ReadOnly));
    // A device that is already open is read as it is and left open.
    writer.addFile(QStringLiteral("open"), &open);
    QVERIFY(open.isOpen());

    QFile missing(m_dir.filePath(QStringLiteral("missing-input")));
    // A file that does not exist cannot be opened, so the entry is skipped with status OpenFailed.
    writer.addFile(QStringLiteral("missing"), &missing);
    QCOMPARE(writer.status(), ZipWriter::OpenFailed);
    writer.close();

    QBuffer readBuffer(&archiveBuffer.buffer());
    ZipReader reader(&readBuffer);
    // The skipped entry leaves only the two readable ones.
    QCOMPARE(reader.count(), 2);
    QCOMPARE(reader.fileData(QStringLiteral("closed")), closedBytes);
    QCOMPARE(reader.fileData(QStringLiteral("open")), openBytes);
}

void tst_ZipWriter::openFailures()
{
    // The folder of the path is missing, so opening fails at construction and no file is created.
    ZipWriter noFolder(m_dir.filePath(QStringLiteral("missing/folder/a.zip")));
    QCOMPARE(noFolder.status(), ZipWriter::OpenFailed);
    QVERIFY(!noFolder.exists());

    // A device that cannot be opened for writing: the adder reports it.
    QFile folder(m_dir.path());
    // Constructing on a device does not open it; the failure only shows on the first add, which
    // tries to open the folder as a file for writing.
    ZipWriter onFolder(&folder);
    onFolder.addFile(QStringLiteral("x"), QByteArray("y"));
    QCOMPARE(onFolder.status(), ZipWriter::OpenFailed);
}

void tst_ZipWriter::sequentialDevice()
{
    PipeDevice pipe;
    QVERIFY(pipe.open(QIODevice::WriteOnly));
    {
        // The writer must produce an archive readable without any seek back, since the pipe allows
        // none.
        ZipWriter writer(&pipe);
        writer.addFile(QStringLiteral("first"), QByteArray("one").repeated(100));
        writer.addDirectory(QStringLiteral("folder"));
        writer.addFile(QStringLiteral("folder/second"), QByteArray("two"));
        writer.close();
        QCOMPARE(writer.status(), ZipWriter::Ok);
    }
    // The bytes collected by the pipe are read back as an ordinary archive.
    QBuffer readBuffer(&pipe.written);
    ZipReader reader(&readBuffer);
    QCOMPARE(reader.count(), 3);
    QCOMPARE(reader.fileData(QStringLiteral("first")), QByteArray("one").repeated(100));
    QCOMPARE(reader.fileData(QStringLiteral("folder/second")), QByteArray("two"));
}

void tst_ZipWriter::shortWriteIsAFailure()
{
    // Capacity of 4096 bytes with data kept, so the archive can be read back afterwards.
    BoundedDevice device(4096, true);
    ZipWriter writer(&device);
    // StoreOnly keeps the 8192 bytes of "big" at full size, which cannot fit in 4096; compressed,
    // they could.
    writer.setCompressionPolicy(ZipWriter::StoreOnly);
    writer.addFile(QStringLiteral("small"), QByteArray("fits"));
    QCOMPARE(writer.status(), ZipWriter::Ok);
    // Only the start of the warning is fixed; the rest carries the device's error text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QZip: Failed to write big: "));
    writer.addFile(QStringLiteral("big"), QByteArray(8192, 'b'));
    QCOMPARE(writer.status(), ZipWriter::WriteFailed);
    // After the failure the writer goes on from the end of the last complete entry.
    writer.addFile(QStringLiteral("after"), QByteArray("later entries still go in"));
    writer.close();

    // The failed entry is left out; the archive stays readable.
    QByteArray bytes = device.data();
    QBuffer readBuffer(&bytes);
    ZipReader reader(&readBuffer);
    QCOMPARE(reader.count(), 2);
    QCOMPARE(reader.fileData(QStringLiteral("small")), QByteArray("fits"));
    QCOMPARE(reader.fileData(QStringLiteral("after")), QByteArray("later entries still go in"));
}

void tst_ZipWriter::fullDiskIsAFailure()
{
    // Skips the test on systems without /dev/full.
    REQUIRE_TOOL(QFile::exists(QStringLiteral("/dev/full")), "/dev/full is not available");
    // Opening /dev/full succeeds; only writes to it fail.
    ZipWriter writer(QStringLiteral("/dev/full"));
    QCOMPARE(writer.status(), ZipWriter::Ok);
    writer.addFile(QStringLiteral("a"), QByteArray("data"));
    // Only close is expected to warn, when the central directory is written.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^QZip: Failed to write the central directory"));
    writer.close();
    QCOMPARE(writer.status(), ZipWriter::WriteFailed);
}

// An entry that reaches the disk in part before the disk refuses the rest is
// overwritten by what comes after it; what it wrote beyond them must not stay
// behind the end record, where the reader would look for it.
void tst_ZipWriter::failedEntryLeavesNoTrailingBytes()
{
    const QString path = m_dir.filePath(QStringLiteral("partial.zip"));
    {
        ZipWriter writer(path);
        writer.setCompressionPolicy(ZipWriter::StoreOnly);
        writer.addFile(QStringLiteral("small"), QByteArray("fits"));
        {
            // The limit holds only within this block, so writes after it are allowed again.
            const TestSupport::FileSizeLimit limit(256 * 1024);
            QVERIFY(limit.isSet());
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^QZip: Failed to write big: .*File too large"));
            // A 1 MiB stored entry crosses the 256 KiB limit part way through.
            writer.addFile(QStringLiteral("big"), QByteArray(1 << 20, 'b'));
        }
        QCOMPARE(writer.status(), ZipWriter::WriteFailed);
        writer.addFile(QStringLiteral("after"), QByteArray("later"));
        writer.close();
    }
    ZipReader reader(path);
    QCOMPARE(reader.count(), 2);
    QCOMPARE(reader.fileData(QStringLiteral("after")), QByteArray("later"));
    // With the partial 1 MiB gone, only the small entries and headers remain, well below 1024
    // bytes.
    QVERIFY(QFileInfo(path).size() < 1024);
}

// Once closed, the archive is complete: a later entry must not open the file
// again, which empties it.
void tst_ZipWriter::addingAfterCloseKeepsTheArchive()
{
    const QString path = m_dir.filePath(QStringLiteral("closed.zip"));
    ZipWriter::Status status = ZipWriter::Ok;
    {
        ZipWriter writer(path);
        writer.addFile(QStringLiteral("first"), QByteArray("one"));
        writer.close();
        // A second close is harmless and keeps the archive as it is.
        writer.close();
        QTest::ignoreMessage(QtWarningMsg, "QZip: Cannot add late: the archive is closed");
        writer.addFile(QStringLiteral("late"), QByteArray("two"));
        // The status is saved before the writer is destroyed, for the check after the file is read
        // back.
        status = writer.status();
    }
    ZipReader reader(path);
    // The file still holds the one entry written before close.
    QCOMPARE(reader.count(), 1);
    QCOMPARE(reader.fileData(QStringLiteral("first")), QByteArray("one"));
    QCOMPARE(status, ZipWriter::OtherError);
}

void tst_ZipWriter::entryCountLimit()
{
    QBuffer buffer;
    {
        ZipWriter writer(&buffer);
        writer.setCompressionPolicy(ZipWriter::StoreOnly);
        // 65534 empty stored entries fill the limit exactly: names "0" to "65533".
        for (int i = 0; i < 65534; ++i)
            writer.addFile(QString::number(i), QByteArray());
        QCOMPARE(writer.status(), ZipWriter::Ok);
        // A count of 65535 marks an archive whose true count stands in Zip64 records.
        QTest::ignoreMessage(QtWarningMsg,
                             "QZip: Cannot add 65534: the archive already holds 65534 entries");
        writer.addFile(QStringLiteral("65534"), QByteArray());
        QCOMPARE(writer.status(), ZipWriter::OtherError);
    }
    QBuffer readBuffer(&buffer.buffer());
    ZipReader reader(&readBuffer);
    QCOMPARE(reader.count(), 65534);
    // The last entry kept is index 65533, named "65533"; the refused "65534" is absent.
    QCOMPARE(reader.entryInfoAt(65533).entryPath, QStringLiteral("65533"));
}

void tst_ZipWriter::archiveSizeLimit()
{
    // Offsets are 32-bit: the entry that would end past 4 GiB is refused.
    const QByteArray gigabyte(1 << 30, 'g');
    // The 8 GiB capacity is never reached, so any refusal here comes from the writer's own 4 GiB
    // bound; data are not kept, so no memory is spent on them.
    BoundedDevice device(qint64(8) << 30, false);
    ZipWriter writer(&device);
    writer.setCompressionPolicy(ZipWriter::StoreOnly);
    // Three gigabytes plus headers end below 2^32; a fourth would end above it.
    for (int i = 0; i < 3; ++i)
        writer.addFile(QString::number(i), gigabyte);
    QCOMPARE(writer.status(), ZipWriter::Ok);
    QTest::ignoreMessage(QtWarningMsg, "QZip: Cannot add 3: the archive would grow past 4 GiB");
    writer.addFile(QStringLiteral("3"), gigabyte);
    QCOMPARE(writer.status(), ZipWriter::OtherError);
    // A small entry still fits after the refusal, since the refused one wrote nothing.
    writer.addFile(QStringLiteral("small"), QByteArray("still fits"));
    writer.close();
    // The whole archive, central directory included, stays below 2^32 bytes.
    QVERIFY(device.size() < (qint64(1) << 32));
}

// The format holds 1980 to 2107 in two-second steps; a clock outside that span
// gives the nearest date it holds, never another one.
void tst_ZipWriter::datesOutsideTheFormat_data()
{
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<QDateTime>("stored");
    // Dates are built in local time, which is what the encoder and decoder work in.
    const auto local = [](int year, int month, int day, int hour, int minute, int second) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    };
    // Any time before 1980 becomes the first instant the format holds.
    QTest::newRow("before 1980") << local(1970, 1, 1, 0, 0, 0) << local(1980, 1, 1, 0, 0, 0);
    QTest::newRow("just before 1980")
        << local(1979, 12, 31, 23, 59, 59) << local(1980, 1, 1, 0, 0, 0);
    // Seconds are stored halved, so 1 second becomes 0.
    QTest::newRow("first second") << local(1980, 1, 1, 0, 0, 1) << local(1980, 1, 1, 0, 0, 0);
    // Likewise 55 seconds is stored as 27 and decodes as 54.
    QTest::newRow("within") << local(2026, 12, 15, 9, 17, 55) << local(2026, 12, 15, 9, 17, 54);
    QTest::newRow("last day") << local(2107, 12, 31, 23, 59, 59) << local(2107, 12, 31, 23, 59, 58);
    // Any time after the last day becomes its last even second, 23:59:58.
    QTest::newRow("after 2107") << local(2108, 1, 1, 0, 0, 0) << local(2107, 12, 31, 23, 59, 58);
    QTest::newRow("far after") << local(3000, 6, 1, 12, 0, 0) << local(2107, 12, 31, 23, 59, 58);
}

void tst_ZipWriter::datesOutsideTheFormat()
{
    QFETCH(QDateTime, clock);
    QFETCH(QDateTime, stored);
    // The encoder fills four bytes, in the order that le reads back.
    uchar field[4];
    Zip::Internal::encodeDosDateTime(clock, field);
    // le turns the four bytes into the 32-bit value that decodeDosDateTime takes.
    QCOMPARE(Zip::Internal::decodeDosDateTime(
                 le(QByteArray(reinterpret_cast<const char *>(field), 4), 0, 4)),
             stored);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_ZipWriter)
#include "tst_zipwriter.moc"
