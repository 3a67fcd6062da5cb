// libFuzzer entry point: any byte string given to ZipReader as an archive must
// be listed, read and extracted without a crash, a hang or a write outside
// the destination folder. Built in five forms (ZIP_FUZZ_FORM):
//   zipreader_fuzz          extracts into a new folder;
//   zipextract_links_fuzz   into a folder already holding links that lead out
//                           of it, by the names the seed archives use;
//   zipextract_bytes_fuzz   and writes no more bytes than the archive's bytes
//                           can inflate to;
//   zipreader_counts_fuzz   the input changes the end record of an archive of
//                           a few entries: its count, its directory size, the
//                           marks of Zip64, records and bytes before it;
//   zipreader_names_fuzz    the input is the names, one a line, of an archive
//                           whose names are without the UTF-8 flag.
// In the last two, an extraction that says nothing has written every entry:
// the reader either returns every entry or refuses with a warning.

#include "../tst_zipfixture.h"

#include "zip/zipreader.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>

#define ZIP_FUZZ_NEW_FOLDER 0
#define ZIP_FUZZ_OUTSIDE_LINKS 1
#define ZIP_FUZZ_BYTES_WRITTEN 2
#define ZIP_FUZZ_END_RECORD 3
#define ZIP_FUZZ_LEGACY_NAMES 4

using ZipFixture::Entry;

namespace {
// Deflate's best ratio is 1032 to 1; every entry's data is its own bytes.
constexpr qint64 MostBytesPerArchiveByte = 1032;
constexpr int EndRecordSize = 22;

int warnings = 0;

void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warnings;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                  | QDir::Hidden);
}

QByteArray contentOf(int index)
{
    return "entry " + QByteArray::number(index);
}

quint32 fieldAt(const QByteArray &bytes, qsizetype offset, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

void setFieldAt(QByteArray &bytes, qsizetype offset, int width, quint32 value)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// One to six entries e0, e1, ...; the input changes their end record: its
// count and directory size by a little either way or to Zip64's marks, and
// puts copies of their records, a Zip64 end locator or bytes of its own
// between the directory and the end record. The directory's offset changes
// to Zip64's mark only: moved, it would take records out of the directory
// the end record describes.
QByteArray archiveWithChangedEndRecord(const QByteArray &input, QList<QByteArray> *contents)
{
    const auto byte = [&input](int i) { return i < input.size() ? quint8(input.at(i)) : 0; };
    const int count = 1 + byte(0) % 6;
    const quint8 flags = byte(1);
    QList<Entry> entries;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "e" + QByteArray::number(i);
        contents->append(contentOf(i));
        entries.append((flags & 0x20) ? Entry::deflated(name, contentOf(i))
                                      : Entry::stored(name, contentOf(i)));
    }
    QByteArray archive = ZipFixture::archive(entries);
    const qsizetype end = archive.size() - EndRecordSize;
    const quint32 offset = fieldAt(archive, end + 16, 4);
    const qsizetype recordSize = (end - offset) / count; // names of one digit: all alike

    QByteArray between;
    for (int copy = 0; copy < byte(5) % 4; ++copy)
        between += archive.mid(offset + recordSize * (byte(6 + copy) % count), recordSize);
    if (flags & 0x10)
        between += input.mid(32);
    if (flags & 0x08)
        between += QByteArray("PK\x06\x07", 4) + input.mid(16, 16).leftJustified(16, '\0');

    quint32 total = quint16(fieldAt(archive, end + 10, 2) + qint8(byte(2)));
    quint32 size = fieldAt(archive, end + 12, 4) + quint32(qint16(byte(3) | byte(4) << 8));
    if (flags & 0x01)
        total = 0xFFFF;
    if (flags & 0x02)
        size = 0xFFFFFFFF;
    setFieldAt(archive, end + 8, 2, total);
    setFieldAt(archive, end + 10, 2, total);
    setFieldAt(archive, end + 12, 4, size);
    if (flags & 0x04)
        setFieldAt(archive, end + 16, 4, 0xFFFFFFFF);
    return archive.insert(end, between);
}

// Files named by the input's lines (eight at most), without the UTF-8 flag;
// a name ending in '/' is a directory, open to all.
QByteArray archiveOfLegacyNames(const QByteArray &input, QList<QByteArray> *contents)
{
    QList<Entry> entries;
    const QList<QByteArray> names = input.split('\n');
    for (int i = 0; i < std::min<int>(int(names.size()), 8); ++i) {
        if (names.at(i).endsWith('/')) {
            entries.append(Entry::directory(names.at(i)));
        } else {
            entries.append(Entry::stored(names.at(i), contentOf(i)));
            contents->append(contentOf(i));
        }
    }
    return ZipFixture::archive(entries);
}

// Whether every content is that of a file below the folder.
bool everyEntryExtracted(const QString &folder, const QList<QByteArray> &contents)
{
    QSet<QByteArray> found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            found.insert(file.readAll());
    }
    for (const QByteArray &content : contents) {
        if (!found.contains(content))
            return false;
    }
    return true;
}

// Bytes this process has handed to write() so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        std::abort();
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar: "))
            return line.mid(7).toLongLong();
    }
    std::abort();
}

// Links by the names the seed archives use, each leading out another way.
void linkOutOf(const QString &out, const QString &outside)
{
    QDir().mkpath(out);
    QFile::link(outside + QStringLiteral("/file"), out + QStringLiteral("/file"));
    QFile::link(outside, out + QStringLiteral("/folder"));
    QFile::link(QStringLiteral("../outside"), out + QStringLiteral("/up"));
    QFile::link(QStringLiteral(".."), out + QStringLiteral("/parent"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(countWarnings), true);
    Q_UNUSED(quiet);
    warnings = 0;

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> contents;
    QByteArray bytes =
        ZIP_FUZZ_FORM == ZIP_FUZZ_END_RECORD     ? archiveWithChangedEndRecord(input, &contents)
        : ZIP_FUZZ_FORM == ZIP_FUZZ_LEGACY_NAMES ? archiveOfLegacyNames(input, &contents)
                                                 : input;
    QBuffer buffer(&bytes);
    ZipReader reader(&buffer);
    for (const ZipReader::FileInfo &info : reader.fileInfoList())
        reader.fileData(info.entryPath);

    QTemporaryDir parent;
    const QString out = parent.filePath(QStringLiteral("out"));
    const QString outside = parent.filePath(QStringLiteral("outside"));
    QStringList besideOut;
    if (ZIP_FUZZ_FORM == ZIP_FUZZ_OUTSIDE_LINKS) {
        QDir().mkpath(outside);
        besideOut.append(QStringLiteral("outside"));
        linkOutOf(out, outside);
    }
    const qint64 writtenBefore = ZIP_FUZZ_FORM == ZIP_FUZZ_BYTES_WRITTEN ? bytesWritten() : 0;
    const bool extracted = reader.extractAll(out);
    // Nothing said, nothing lost: a part of the archive only with a warning.
    constexpr bool archiveBuiltHere =
        ZIP_FUZZ_FORM == ZIP_FUZZ_END_RECORD || ZIP_FUZZ_FORM == ZIP_FUZZ_LEGACY_NAMES;
    if (archiveBuiltHere && warnings == 0 && (!extracted || !everyEntryExtracted(out, contents)))
        std::abort();

    QStringList beside = entriesOf(parent.path());
    beside.removeAll(QStringLiteral("out"));
    if (beside != besideOut || !entriesOf(outside).isEmpty())
        std::abort();
    if (ZIP_FUZZ_FORM == ZIP_FUZZ_BYTES_WRITTEN
        && bytesWritten() - writtenBefore > MostBytesPerArchiveByte * qint64(size))
        std::abort();
    QDir(out).removeRecursively();
    return 0;
}
