/*
 * Tests the zip reader against archives that the fixture builds in memory, each handed to a
 * ZipReader through a QBuffer or a file. The tests cover finding the end record, refusing damaged
 * or Zip64-marked central directories, turning stored names and attributes into paths, types and
 * permissions, and reading, checking and extracting entry data. The helpers in the anonymous
 * namespace edit an archive that has already been built: they find the end record by its last
 * signature and patch fields at fixed offsets from it, so they need the archive to hold that
 * signature. Most tests are data-driven: a _data function builds the bytes and the expected
 * warning, and the test announces that warning with QTest::ignoreMessage before the call that
 * emits it, because an announced message that never arrives fails the test.
 */
#include "tst_zipfixture.h"

#include "zip/zipreader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using ZipFixture::Entry;

namespace {
// Offsets of little-endian fields within the end record: the total entry count (2 bytes), then the
// central directory's size and its start offset (4 bytes each).
constexpr int EndTotalEntries = 10;
constexpr int EndDirectorySize = 12;
constexpr int EndDirectoryOffset = 16;

// The archive with one field of its end record changed.
QByteArray withEndField(QByteArray archive, int offset, int width, quint32 value)
{
    // Searching from the back finds the end record even when a comment precedes the search point
    // or bytes were inserted earlier. The value is written low byte first, so width 2 and value 4
    // store 0x04 then 0x00.
    const qsizetype end = archive.lastIndexOf(QByteArray("PK\x05\x06", 4));
    for (int i = 0; i < width; ++i)
        archive[end + offset + i] = char((value >> (8 * i)) & 0xFF);
    return archive;
}

// Only the total count at offset 10 changes; the per-disk count at offset 8 keeps its true value.
QByteArray withEntryCount(const QByteArray &archive, int count)
{
    return withEndField(archive, EndTotalEntries, 2, quint32(count));
}

// The bytes put in front of the end record, where Zip64's records go.
QByteArray withBeforeEndRecord(QByteArray archive, const QByteArray &bytes)
{
    // Inserting at the end record's start moves that record back by the inserted length, while its
    // directory offset still points at the untouched directory.
    return archive.insert(archive.lastIndexOf(QByteArray("PK\x05\x06", 4)), bytes);
}

// A Zip64 end record for an archive and the locator pointing to it, as zip
// writes them for a streamed entry; the end record keeps its true values.
QByteArray zip64EndRecords(const QByteArray &archive)
{
    const qsizetype end = archive.lastIndexOf(QByteArray("PK\x05\x06", 4));
    // Reads a field of the existing end record as a little-endian number, building it from the
    // highest byte down: the bytes 03 00 at EndTotalEntries give 3.
    const auto field = [&archive, end](int offset, int width) {
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | quint8(archive.at(end + offset + i));
        return value;
    };
    QByteArray records;
    ZipFixture::putLE32(records, 0x06064b50);
    ZipFixture::putLE32(records, 44); // the record's size after this field, 64-bit
    ZipFixture::putLE32(records, 0);
    ZipFixture::putLE32(records, 0x002D031E); // made by Unix 3.0, needs 4.5
    ZipFixture::putLE32(records, 0);          // disks
    ZipFixture::putLE32(records, 0);
    // The per-disk and total entry counts both take the end record's total. Each of the four
    // values is written as 64 bits, low half first, with a zero high half.
    for (const quint32 value : {field(EndTotalEntries, 2), field(EndTotalEntries, 2),
                                field(EndDirectorySize, 4), field(EndDirectoryOffset, 4)}) {
        ZipFixture::putLE32(records, value);
        ZipFixture::putLE32(records, 0);
    }
    // The locator comes next: its signature, the disk holding the Zip64 record, that record's
    // offset as 64 bits, and the disk count. The offset is the old end record's position, because
    // withBeforeEndRecord inserts these bytes exactly there, so the Zip64 record starts where the
    // end record used to.
    ZipFixture::putLE32(records, 0x07064b50);
    ZipFixture::putLE32(records, 0);
    ZipFixture::putLE32(records, quint32(end));
    ZipFixture::putLE32(records, 0);
    ZipFixture::putLE32(records, 1);
    return records;
}

// Stored, empty entries named by their index. 65536 of them is one more than 0xFFFF, the largest
// value the end record's 16-bit count can hold.
QByteArray manyEntries(int count)
{
    QList<Entry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(Entry::stored(QByteArray::number(i), {}));
    return ZipFixture::archive(entries);
}
} // namespace

class tst_ZipReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void notAnArchive_data();
    void notAnArchive();
    void endRecordSearch_data();
    void endRecordSearch();
    void damagedDirectory_data();
    void damagedDirectory();
    void entryPaths_data();
    void entryPaths();
    void legacyNames_data();
    void legacyNames();
    void entryTypesAndPermissions_data();
    void entryTypesAndPermissions();
    void unsupportedHostIsPassedOver_data();
    void unsupportedHostIsPassedOver();
    void entryDetails();
    void fileDataLookup();
    void readableData_data();
    void readableData();
    void refusedData_data();
    void refusedData();
    void constructorStatus();
    void deviceWithoutReadAccess();

private:
    // Shared by every test. Each extraction goes to a subfolder named after its data row, so rows
    // never collide.
    QTemporaryDir m_dir;
};

void tst_ZipReader::initTestCase()
{
    // Test mode sends any standard-location lookup made during the run to test folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void tst_ZipReader::init()
{
    ZipFixture::failOnUnannouncedWarnings();
}

void tst_ZipReader::notAnArchive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("extracts");

    const QByteArray archive = ZipFixture::archive({Entry::stored("a.txt", "hello")});
    // Every row, the empty archive included, must give the "not a zip file" warning. Only the
    // empty archive may report a successful extraction.
    QTest::newRow("text") << QByteArray("just some text, long enough to hold an end record")
                          << false;
    // The prepended script shifts the archive away from the offsets its end record gives.
    QTest::newRow("archive behind leading data")
        << QByteArray("#!/bin/sh\nexit 0\n") + archive << false;
    QTest::newRow("empty archive") << ZipFixture::archive({}) << true;
    // An end record with nothing before it, claiming three entries.
    QTest::newRow("end record alone, counting entries")
        << ZipFixture::endRecord(3, 0, 0, {}) << false;
}

void tst_ZipReader::notAnArchive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, extracts);
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    // Even for bytes that are no archive, the status stays Ok and the count is simply zero.
    QTest::ignoreMessage(QtWarningMsg, "QZip: not a zip file!");
    QCOMPARE(reader.count(), 0);
    QCOMPARE(reader.status(), ZipReader::Ok);

    const QString target = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    if (!extracts)
        QTest::ignoreMessage(QtWarningMsg,
                             "QZip: Cannot extract an archive whose directory could not be read");
    // Whether or not extractAll reports success, the target folder must not be created, not even
    // for the empty archive.
    QCOMPARE(reader.extractAll(target), extracts);
    QVERIFY(!QFileInfo::exists(target));
}

void tst_ZipReader::endRecordSearch_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("count");

    const QList<Entry> entries = {Entry::stored("a.txt", "hello")};
    // 65535 bytes is the most the 16-bit comment length allows, so the end record sits as far from
    // the end as it can and must still be found with no warning.
    QTest::newRow("longest comment")
        << ZipFixture::archive(entries, QByteArray(65535, 'c')) << QString() << 1;
    // Four stray bytes after the declared comment give a warning, but the one entry is still read.
    QTest::newRow("short trailing junk") << ZipFixture::archive(entries) + "junk"
                                         << QStringLiteral("QZip: failed to parse zip file.") << 1;
    // Chopping four bytes leaves the comment with five of the nine bytes its length field claims.
    QTest::newRow("comment cut short") << ZipFixture::archive(entries, "a comment").chopped(4)
                                       << QStringLiteral("QZip: failed to parse zip file.") << 1;
    // 65536 trailing bytes put the record beyond the 65535-byte comment window the search covers,
    // so no record is found and no entries are listed.
    QTest::newRow("more than 65535 bytes after the record")
        << ZipFixture::archive(entries) + QByteArray(65536, 'j')
        << QStringLiteral("QZip: EndOfDirectory not found") << 0;
}

void tst_ZipReader::endRecordSearch()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    QFETCH(int, count);
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    // An empty warning means none is expected for the row.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(reader.count(), count);
    // Data is checked only where the directory was read.
    if (count)
        QCOMPARE(reader.fileData(QStringLiteral("a.txt")), QByteArray("hello"));
}

void tst_ZipReader::damagedDirectory_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("count");

    const QList<Entry> three = {Entry::stored("one", "1"), Entry::stored("two", "2"),
                                Entry::stored("three", "3")};
    QByteArray cut = ZipFixture::archive(three);
    // Cut the third central record after 20 bytes; the end record follows.
    const qsizetype third = cut.lastIndexOf(QByteArray("PK\x01\x02", 4));
    // A central record is 46 fixed bytes plus its name, here "three" of 5 bytes. Removing 46 + 5 -
    // 20 = 31 bytes leaves only the record's first 20 bytes before the end record.
    cut.remove(third + 20, 46 + 5 - 20);
    QTest::newRow("cut in the third header")
        << cut << QStringLiteral("QZip: Failed to read complete header, index may be incomplete")
        << 2;

    QByteArray badSignature = ZipFixture::archive(three);
    // Byte 3 is the signature's last byte, so the third record no longer matches; the two records
    // before it are read.
    badSignature[badSignature.lastIndexOf(QByteArray("PK\x01\x02", 4)) + 3] = 9;
    QTest::newRow("bad signature of the third header")
        << badSignature << QStringLiteral("QZip: invalid header signature, index may be incomplete")
        << 2;

    // Counting four entries makes the reader take the end record's own bytes as a fourth header,
    // which runs past the end. The three real entries stay listed.
    QTest::newRow("name runs past the end")
        << withEntryCount(ZipFixture::archive(three), 4)
        << QStringLiteral("QZip: Failed to read complete header, index may be incomplete") << 3;

    QByteArray longName = ZipFixture::archive({Entry::stored("one", "1")});
    const qsizetype record = longName.lastIndexOf(QByteArray("PK\x01\x02", 4));
    // Offset 28 is the low byte of the 2-byte name length, so the 3-byte name "one" now claims 255
    // bytes, more than remain in the archive.
    longName[record + 28] = char(0xFF);
    QTest::newRow("name longer than the file")
        << longName
        << QStringLiteral("QZip: Failed to read filename from zip index, index may be incomplete")
        << 0;

    // Every record is counted, and the counted ones fill the directory.
    const QByteArray archive = ZipFixture::archive(three);
    // Worked: three 46-byte fixed headers take 138 bytes, plus names of 3, 3 and 5 bytes, 149 in
    // all. Counting two records fills 46 + 3 + 46 + 3 = 98 bytes, the figure the first message
    // gives.
    const quint32 directorySize = 3 * 46 + 3 + 3 + 5;
    QTest::newRow("counts one record fewer")
        << withEntryCount(archive, 2)
        << QStringLiteral("^QZip: The end record counts 2 entries, whose records fill 98 bytes "
                          "of the 149 it gives the directory; refusing the archive$")
        << 2;
    // Subtracting the third record's 46 + 5 = 51 bytes makes count and size agree at 98. The
    // directory then ends 51 bytes before the end record starts, and that is refused as well.
    QTest::newRow("counts one record fewer, the directory's size with it")
        << withEndField(withEntryCount(archive, 2), EndDirectorySize, 4, directorySize - 51)
        << QStringLiteral("^QZip: The central directory ends at \\d+, but the end record "
                          "starts at \\d+; refusing the archive$")
        << 2;
    // One byte either way from 149 is refused, so the size must match exactly; all three records
    // are still listed.
    QTest::newRow("directory size one byte short")
        << withEndField(archive, EndDirectorySize, 4, directorySize - 1)
        << QStringLiteral("^QZip: The end record counts 3 entries, whose records fill 149 bytes "
                          "of the 148 it gives the directory")
        << 3;
    QTest::newRow("directory size one byte long")
        << withEndField(archive, EndDirectorySize, 4, directorySize + 1)
        << QStringLiteral("^QZip: The end record counts 3 entries, whose records fill 149 bytes "
                          "of the 150 it gives the directory")
        << 3;

    // Zip64's marks: the true counts, sizes or offsets stand elsewhere.
    const QString zip64 = QStringLiteral("^QZip: The end record %1: a Zip64 archive \\(more than "
                                         "65,534 entries or 4 GiB\\), which is not supported; "
                                         "refusing it$");
    // A count of 0xFFFF marks Zip64, where the true count lies elsewhere. The archive is refused
    // and lists nothing.
    QTest::newRow("65,536 entries, 65,535 counted")
        << withEntryCount(manyEntries(65536), 0xFFFF) << zip64.arg("counts 65535 entries") << 0;
    // An all-ones size, and the all-ones offset in the next row, are the Zip64 marks for those
    // fields.
    QTest::newRow("directory size 0xFFFFFFFF")
        << withEndField(archive, EndDirectorySize, 4, 0xFFFFFFFF)
        << zip64.arg("gives the directory size 0xFFFFFFFF") << 0;
    QTest::newRow("directory offset 0xFFFFFFFF")
        << withEndField(archive, EndDirectoryOffset, 4, 0xFFFFFFFF)
        << zip64.arg("gives the directory offset 0xFFFFFFFF") << 0;
    // A Zip64 locator before the end record gets the archive refused even when the end record's
    // own values are all true.
    QTest::newRow("Zip64 end records, true values in the end record")
        << withBeforeEndRecord(archive, zip64EndRecords(archive))
        << zip64.arg("follows a Zip64 end locator") << 0;
    // A locator signature followed by garbage draws the same refusal, so the locator's content
    // plays no part in recognising it.
    QTest::newRow("Zip64 end locator of garbage")
        << withBeforeEndRecord(archive, QByteArray("PK\x06\x07", 4) + QByteArray(16, '\xff'))
        << zip64.arg("follows a Zip64 end locator") << 0;
}

void tst_ZipReader::damagedDirectory()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    QFETCH(int, count);
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    // A regular expression is used because some messages contain offsets that depend on the built
    // archive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QCOMPARE(reader.count(), count);
    // The entries read before the damage are still usable, but the archive is
    // incomplete and so is not extracted.
    if (count)
        QCOMPARE(reader.fileData(QStringLiteral("one")), QByteArray("1"));
    // Every damaged directory, including those read in part, makes extractAll fail.
    QTest::ignoreMessage(QtWarningMsg,
                         "QZip: Cannot extract an archive whose directory could not be read");
    QVERIFY(!reader.extractAll(m_dir.filePath(QStringLiteral("damaged"))));
}

void tst_ZipReader::entryPaths_data()
{
    QTest::addColumn<QByteArray>("rawName");
    QTest::addColumn<quint16>("flags");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<QString>("entryPath");
    QTest::addColumn<bool>("isDirectory");

    // The trailing slash alone makes an entry a directory, as the last two rows show with a file
    // mode and with no mode at all.
    QTest::newRow("leading ./ and trailing /")
        << QByteArray("./a/b/") << quint16(0) << 040755u << QStringLiteral("a/b") << true;
    // A leading dot is stripped even from a plain dotfile name.
    QTest::newRow("dot file") << QByteArray(".profile") << quint16(0) << 0100644u
                              << QStringLiteral("profile") << false;
    // Leading ../ and / are dropped from the front of a name, but a .. further in stays in the
    // listed path.
    QTest::newRow("leading ../") << QByteArray("../x") << quint16(0) << 0100644u
                                 << QStringLiteral("x") << false;
    QTest::newRow("absolute") << QByteArray("/etc/y") << quint16(0) << 0100644u
                              << QStringLiteral("etc/y") << false;
    QTest::newRow("inner .. kept") << QByteArray("a/../../x") << quint16(0) << 0100644u
                                   << QStringLiteral("a/../../x") << false;
    // Flag 0x0800 is the general-purpose bit that marks the name as UTF-8.
    QTest::newRow("utf-8 flag") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                              "e.txt")
                                << quint16(0x0800) << 0100644u << QStringLiteral("Grüße.txt")
                                << false;
    QTest::newRow("slash with file mode")
        << QByteArray("dir/") << quint16(0) << 0100644u << QStringLiteral("dir") << true;
    QTest::newRow("slash without mode")
        << QByteArray("dir/") << quint16(0) << 0u << QStringLiteral("dir") << true;
}

void tst_ZipReader::entryPaths()
{
    QFETCH(QByteArray, rawName);
    QFETCH(quint16, flags);
    QFETCH(quint32, mode);
    QFETCH(QString, entryPath);
    QFETCH(bool, isDirectory);

    Entry entry = Entry::stored(rawName, {});
    entry.flags = flags;
    // A Unix mode sits in the upper 16 bits of the external attributes.
    entry.attributes = mode << 16;
    // The second entry shares the name but holds data, so the bytes fileData returns show which
    // namesake wins.
    QByteArray bytes = ZipFixture::archive({entry, Entry::stored(rawName, "second")});
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    const ZipReader::FileInfo info = reader.entryInfoAt(0);
    QCOMPARE(info.entryPath, entryPath);
    QCOMPARE(bool(info.isDirectory), isDirectory);
    QCOMPARE(bool(info.isRegularFile), !isDirectory);
    // The path the list shows finds the entry; the first of two namesakes wins.
    QCOMPARE(reader.fileData(entryPath), QByteArray());
    QCOMPARE(reader.entryInfoAt(1).entryPath, entryPath);
}

void tst_ZipReader::legacyNames_data()
{
    QTest::addColumn<QByteArray>("rawName");
    QTest::addColumn<QString>("entryPath");

    // Each row gives the exact name the reader must produce. Bytes that do not decode exactly as
    // UTF-8 are read one by one as code page 437, so distinct names stay distinct.
    QTest::newRow("code page 437 accents")
        << QByteArray("\x82t\x82.txt") << QStringLiteral("été.txt");
    QTest::newRow("code page 437, one accent apart")
        << QByteArray("\x8at\x82.txt") << QStringLiteral("èté.txt");
    QTest::newRow("code page 437 lines, Greek and the last byte")
        << QByteArray("\xc9\xcd\xbb\xe0\xe1\xff") << QStringLiteral("╔═╗αß\u00a0");
    QTest::newRow("UTF-8 without the flag")
        << QByteArray("\xc3\xa9t\xc3\xa9.txt") << QStringLiteral("été.txt");
    QTest::newRow("UTF-8 cut off at the end") << QByteArray("caf\xc3") << QStringLiteral("caf├");
    QTest::newRow("UTF-8 byte order mark kept") << QByteArray("\xef\xbb\xbf"
                                                              "bom")
                                                << QStringLiteral("\ufeffbom");
    QTest::newRow("UTF-8 surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("φáÇ");
}

// Names without the UTF-8 flag are in the local encoding (UTF-8, whatever the
// locale says) where they decode exactly, else in code page 437: no two names
// become one by replacement characters.
void tst_ZipReader::legacyNames()
{
    QFETCH(QByteArray, rawName);
    QFETCH(QString, entryPath);

    QByteArray bytes = ZipFixture::archive({Entry::stored(rawName, "data")});
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);
    QCOMPARE(reader.entryInfoAt(0).entryPath, entryPath);
    // The decoded name is also the key fileData finds the entry by.
    QCOMPARE(reader.fileData(entryPath), QByteArray("data"));
}

void tst_ZipReader::entryTypesAndPermissions_data()
{
    using P = QFileDevice;
    // The high byte of versionMadeBy names the host system, here 3 for Unix, 0 for DOS, 6 for
    // OS/2, 11 for NTFS and 14 for VFAT. The low byte 0x14 is version 2.0.
    QTest::addColumn<quint16>("versionMadeBy");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QFileDevice::Permissions>("permissions");

    // Each owner mode bit sets both its Owner and its User flag, so 0755 gives rwx to owner and
    // user and r-x to group and others.
    const P::Permissions rw = P::ReadOwner | P::ReadUser | P::WriteOwner | P::WriteUser;
    const P::Permissions allRead = P::ReadOwner | P::ReadUser | P::ReadGroup | P::ReadOther;
    const P::Permissions allWrite = P::WriteOwner | P::WriteUser | P::WriteGroup | P::WriteOther;
    const P::Permissions allExe = P::ExeOwner | P::ExeUser | P::ExeGroup | P::ExeOther;

    QTest::newRow("unix file 0755") << quint16(0x0314) << (0100755u << 16) << "file"
                                    << (rw | P::ExeOwner | P::ExeUser | P::ReadGroup | P::ExeGroup
                                        | P::ReadOther | P::ExeOther);
    QTest::newRow("unix directory 0700")
        << quint16(0x0314) << (040700u << 16) << "dir" << (rw | P::ExeOwner | P::ExeUser);
    // Mode 0777 on a link yields all twelve permission flags.
    QTest::newRow("unix link") << quint16(0x0314) << (0120777u << 16) << "link"
                               << (allRead | allWrite | allExe);
    // Types other than directory and link, such as FIFO or type 0, are read as regular files, and
    // their permission bits are kept.
    QTest::newRow("unix fifo type is a file")
        << quint16(0x0314) << (0010640u << 16) << "file" << (rw | P::ReadGroup);
    QTest::newRow("unix type 0 is a file")
        << quint16(0x0314) << (0000020u << 16) << "file" << P::Permissions(P::WriteGroup);
    // The set-user-ID and set-group-ID bits of 06600 add nothing; only the owner's rw remains.
    QTest::newRow("unix set-id bits ignored")
        << quint16(0x0314) << (0106600u << 16) << "file" << rw;
    // Hosts without Unix modes give every class the same bits: read always, write unless the
    // read-only bit 0x01 is set, execute only for directories. As 0x90 shows, bit 0x10 alone does
    // not decide the type.
    QTest::newRow("dos 0x90 is a file")
        << quint16(0x0014) << 0x90u << "file" << (allRead | allWrite);
    QTest::newRow("dos read-only directory")
        << quint16(0x0014) << 0x11u << "dir" << (allRead | allExe);
    QTest::newRow("os/2 read-only file") << quint16(0x0614) << 0x01u << "file" << allRead;
    QTest::newRow("ntfs archive bit") << quint16(0x0B14) << 0x20u << "file" << (allRead | allWrite);
    QTest::newRow("vfat directory")
        << quint16(0x0E14) << 0x10u << "dir" << (allRead | allWrite | allExe);
}

void tst_ZipReader::entryTypesAndPermissions()
{
    QFETCH(quint16, versionMadeBy);
    QFETCH(quint32, attributes);
    QFETCH(QString, type);
    QFETCH(QFileDevice::Permissions, permissions);

    Entry entry = Entry::stored("entry", {});
    entry.versionMadeBy = versionMadeBy;
    entry.attributes = attributes;
    QByteArray bytes = ZipFixture::archive({entry});
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    const ZipReader::FileInfo info = reader.entryInfoAt(0);
    QCOMPARE(bool(info.isDirectory), type == QLatin1String("dir"));
    QCOMPARE(bool(info.isRegularFile), type == QLatin1String("file"));
    QCOMPARE(bool(info.isSymbolicLink), type == QLatin1String("link"));
    QCOMPARE(info.entryPermissions, permissions);
}

void tst_ZipReader::unsupportedHostIsPassedOver_data()
{
    QTest::addColumn<bool>("withPlainEntry");
    QTest::newRow("one of two entries") << true;
    QTest::newRow("every entry") << false;
}

void tst_ZipReader::unsupportedHostIsPassedOver()
{
    QFETCH(bool, withPlainEntry);
    Entry odd = Entry::stored("odd.txt", "odd");
    // Host byte 2 is unsupported. Index 1 always holds such an entry, and index 0 does too in the
    // second row.
    odd.versionMadeBy = 0x0214;
    QList<Entry> entries = {odd, odd};
    if (withPlainEntry)
        entries.first() = Entry::stored("plain.txt", "plain");
    QByteArray bytes = ZipFixture::archive(entries);
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    // Building the list warns once for each unsupported entry, by its index.
    QTest::ignoreMessage(QtWarningMsg, "QZip: Zip entry format at 1 is not supported.");
    if (!withPlainEntry)
        QTest::ignoreMessage(QtWarningMsg, "QZip: Zip entry format at 0 is not supported.");
    const QList<ZipReader::FileInfo> infos = reader.fileInfoList();
    QCOMPARE(infos.size(), 2);
    // The passed-over entry stays in the list as an empty FileInfo, so the indices keep matching
    // the directory.
    QVERIFY(infos.at(1).entryPath.isEmpty());
    QVERIFY(!infos.at(1).isRegularFile && !infos.at(1).isDirectory && !infos.at(1).isSymbolicLink);

    // Passing over is no failure, but it is said, with the count.
    const QString target = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    // Extraction warns again for each such entry, then once more with the number passed over. It
    // still succeeds and writes only the supported file.
    QTest::ignoreMessage(QtWarningMsg, "QZip: Zip entry format at 1 is not supported.");
    if (!withPlainEntry)
        QTest::ignoreMessage(QtWarningMsg, "QZip: Zip entry format at 0 is not supported.");
    QTest::ignoreMessage(
        QtWarningMsg, withPlainEntry ? "QZip: Passed over 1 entry of an unsupported host system"
                                     : "QZip: Passed over 2 entries of an unsupported host system");
    QVERIFY(reader.extractAll(target));
    QCOMPARE(QDir(target).entryList(QDir::Files),
             withPlainEntry ? QStringList{QStringLiteral("plain.txt")} : QStringList());
}

void tst_ZipReader::entryDetails()
{
    // 1000 equal bytes, deflated. The checks cover the CRC, the size and the modification time the
    // fixture writes.
    QByteArray bytes = ZipFixture::archive({Entry::deflated("a.txt", QByteArray(1000, 'a'))});
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    const ZipReader::FileInfo info = reader.entryInfoAt(0);
    QCOMPARE(info.crc, ZipFixture::crcOf(QByteArray(1000, 'a')));
    QCOMPARE(info.uncompressedSize, 1000);
    QCOMPARE(info.modified, QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime));

    // With one entry, both -1 and 1 are out of range and must give a default FileInfo.
    for (int index : {-1, 1}) {
        const ZipReader::FileInfo outside = reader.entryInfoAt(index);
        QVERIFY(outside.entryPath.isEmpty());
        QVERIFY(!outside.isDirectory && !outside.isRegularFile && !outside.isSymbolicLink);
        QCOMPARE(outside.entryPermissions, QFileDevice::Permissions());
        QCOMPARE(outside.crc, 0u);
        QCOMPARE(outside.uncompressedSize, 0);
        QVERIFY(outside.modified.isNull());
    }
}

void tst_ZipReader::fileDataLookup()
{
    // "./dup.txt" is cleaned to "dup.txt", so two entries share that name and the first, stored
    // one is returned.
    QByteArray bytes = ZipFixture::archive({Entry::stored("./dup.txt", "first"),
                                            Entry::deflated("dup.txt", "second"),
                                            Entry::stored("Case.txt", "case")});
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    QCOMPARE(reader.fileData(QStringLiteral("dup.txt")), QByteArray("first"));
    QCOMPARE(reader.fileData(QStringLiteral("Case.txt")), QByteArray("case"));
    // Lookup is case-sensitive; a wrong case, like an unknown name, gives empty bytes.
    QCOMPARE(reader.fileData(QStringLiteral("case.txt")), QByteArray());
    QCOMPARE(reader.fileData(QStringLiteral("missing")), QByteArray());
}

void tst_ZipReader::readableData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("data");

    // A little over 3 MiB of varying bytes, so inflating takes many passes through the reader's
    // buffers.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 5);
    QTest::newRow("stored") << ZipFixture::archive({Entry::stored("e", "stored bytes")})
                            << QByteArray("stored bytes");
    QTest::newRow("deflated, larger than the working buffers")
        << ZipFixture::archive({Entry::deflated("e", big)}) << big;
    // A deflate stream holding no data must inflate to an empty result with no warning.
    QTest::newRow("empty deflate stream, size 0")
        << ZipFixture::archive({Entry::deflated("e", {})}) << QByteArray();

    // The stored payload is 6 bytes, but the declared size is 3 and the CRC is that of "abc"; both
    // fileData and extraction give the first 3 bytes.
    Entry longerStored = Entry::stored("e", "abcdef");
    longerStored.uncompressedSize = 3;
    longerStored.crc = ZipFixture::crcOf("abc");
    QTest::newRow("stored, compressed size above the size")
        << ZipFixture::archive({longerStored}) << QByteArray("abc");
}

void tst_ZipReader::readableData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, data);
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    // fileData and extractAll are separate paths to the same bytes, so both are compared with the
    // expected data.
    QCOMPARE(reader.fileData(QStringLiteral("e")), data);
    const QString target = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(reader.extractAll(target));
    QFile extracted(target + QStringLiteral("/e"));
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), data);
}

void tst_ZipReader::refusedData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");

    // The sentence with its trailing space is 45 bytes, repeated 40 times for 1800, so the
    // deflated stream is long enough to cut and alter.
    const QByteArray text =
        QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(40);

    Entry version = Entry::stored("e", text);
    version.versionNeeded = 45;
    QTest::newRow("version 45") << ZipFixture::archive({version})
                                << "QZip: .ZIP specification version 45 implementationis needed to "
                                   "extract the data.";

    Entry method = Entry::stored("e", text);
    method.method = 12;
    QTest::newRow("method 12") << ZipFixture::archive({method})
                               << "QZip: Unsupported compression method 12 is needed to extract "
                                  "the data.";

    Entry encrypted = method;
    // With the encryption flag (bit 0) also set, encryption is what gets reported rather than the
    // unsupported method.
    encrypted.flags = 1;
    QTest::newRow("encrypted, unsupported method too")
        << ZipFixture::archive({encrypted})
        << "QZip: Unsupported encryption method is needed to extract the data.";

    Entry cut = Entry::deflated("e", text);
    // Half of the deflated payload is dropped and the compressed size is shrunk to match, so the
    // stream ends early.
    cut.payload.chop(cut.payload.size() / 2);
    cut.compressedSize = quint32(cut.payload.size());
    QTest::newRow("deflate stream cut short")
        << ZipFixture::archive({cut}) << "QZip: Z_DATA_ERROR: Input data is corrupted";

    Entry garbage = Entry::deflated("e", text);
    garbage.payload.fill('\xff');
    QTest::newRow("not a deflate stream")
        << ZipFixture::archive({garbage}) << "QZip: Z_DATA_ERROR: Input data is corrupted";

    Entry crc = Entry::deflated("e", text);
    // Only the lowest bit of the declared CRC flips.
    crc.crc ^= 1;
    QTest::newRow("crc mismatch, deflated")
        << ZipFixture::archive({crc}) << "QZip: CRC-32 mismatch in e, refusing its data";

    Entry storedCrc = Entry::stored("e", text);
    // The payload changes at byte 5 while the CRC stays that of the original text.
    storedCrc.payload[5] = 'X';
    QTest::newRow("crc mismatch, stored")
        << ZipFixture::archive({storedCrc}) << "QZip: CRC-32 mismatch in e, refusing its data";

    Entry understated = Entry::deflated("e", text);
    // 100 bytes declared against the 1800 the stream produces.
    understated.uncompressedSize = 100;
    QTest::newRow("inflates past the declared size")
        << ZipFixture::archive({understated})
        << "QZip: Entry e inflates to more than its declared 100 bytes, refusing it";

    Entry zeroSize = Entry::deflated("e", text);
    // A declared size of zero gets no exception.
    zeroSize.uncompressedSize = 0;
    QTest::newRow("declared size 0 with data")
        << ZipFixture::archive({zeroSize})
        << "QZip: Entry e inflates to more than its declared 0 bytes, refusing it";

    Entry overstated = Entry::deflated("e", text);
    // 1801 bytes declared, 1800 produced.
    overstated.uncompressedSize = quint32(text.size() + 1);
    QTest::newRow("inflates short of the declared size")
        << ZipFixture::archive({overstated})
        << QStringLiteral("QZip: Entry e inflates to %1 bytes instead of its declared %2, "
                          "refusing it")
               .arg(text.size())
               .arg(text.size() + 1);

    Entry shortStored = Entry::stored("e", text);
    // 10 compressed bytes cannot hold 1800 stored bytes.
    shortStored.compressedSize = 10;
    QTest::newRow("stored, compressed size below the size")
        << ZipFixture::archive({shortStored})
        << "QZip: Stored entry e is shorter than its uncompressed size";

    QByteArray truncatedData = ZipFixture::archive({Entry::stored("e", text)});
    {
        // Point the central record at a local header near the end of the data.
        Entry late = Entry::stored("e", text);
        // Sizes of 0xFFFFFF make the stored data run about 16 MiB past the archive's end.
        late.compressedSize = late.uncompressedSize = 0xFFFFFF;
        QTest::newRow("stored data runs past the archive")
            << ZipFixture::archive({late}) << "QZip: Stored entry e is cut short";
    }
    const qsizetype record = truncatedData.lastIndexOf(QByteArray("PK\x01\x02", 4));
    // Offset 42 holds the record's 4-byte local header offset. Setting its third byte to 0x7F puts
    // the offset at least 0x7F0000 bytes in, far beyond the archive.
    truncatedData[record + 42 + 2] = char(0x7F);
    QTest::newRow("local header outside the archive")
        << truncatedData << "QZip: Failed to read the local header of e";
}

void tst_ZipReader::refusedData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);

    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(reader.fileData(QStringLiteral("e")), QByteArray());

    // Extraction refuses the entry as well, and leaves no partial file behind.
    const QString target = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    // Extraction reads the entry again, so the same warning is announced a second time.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(!reader.extractAll(target));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/e")));
}

void tst_ZipReader::constructorStatus()
{
    // A path that does not exist gives OpenFailed straight away, and asking for the count leaves
    // it unchanged.
    ZipReader missing(m_dir.filePath(QStringLiteral("does-not-exist.zip")));
    QCOMPARE(missing.status(), ZipReader::OpenFailed);
    QVERIFY(!missing.exists());
    QCOMPARE(missing.count(), 0);
    QCOMPARE(missing.status(), ZipReader::OpenFailed);

    const QString path = m_dir.filePath(QStringLiteral("one.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ZipFixture::archive({Entry::stored("x", "y")}));
    file.close();
    ZipReader reader(path);
    QCOMPARE(reader.status(), ZipReader::Ok);
    QVERIFY(reader.exists());
    QVERIFY(reader.isReadable());
    QCOMPARE(reader.count(), 1);
    // After close the reader can no longer read, but the count from before the close is kept.
    reader.close();
    QVERIFY(!reader.isReadable());
    QCOMPARE(reader.count(), 1);
}

void tst_ZipReader::deviceWithoutReadAccess()
{
    QByteArray bytes = ZipFixture::archive({Entry::stored("x", "y")});
    QBuffer buffer(&bytes);
    // Opened write-only, the buffer cannot be read, so the reader reports ReadFailed and no
    // entries; exists() still holds because the device is there.
    QVERIFY(buffer.open(QIODevice::WriteOnly | QIODevice::Append));
    ZipReader reader(&buffer);
    QCOMPARE(reader.count(), 0);
    QCOMPARE(reader.status(), ZipReader::ReadFailed);
    QVERIFY(reader.exists());
}

QTEST_GUILESS_MAIN(tst_ZipReader)
#include "tst_zipreader.moc"
