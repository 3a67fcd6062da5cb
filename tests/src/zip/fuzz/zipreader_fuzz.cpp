// libFuzzer entry point: any byte string given to ZipReader as an archive must
// be listed, read and extracted without a crash, a hang or a write outside
// the destination folder. Built in three forms (ZIP_FUZZ_FORM):
//   zipreader_fuzz         extracts into a new folder;
//   zipextract_links_fuzz  into a folder already holding links that lead out
//                          of it, by the names the seed archives use;
//   zipextract_bytes_fuzz  and writes no more bytes than the archive's bytes
//                          can inflate to.

#include "zip/zipreader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#define ZIP_FUZZ_NEW_FOLDER 0
#define ZIP_FUZZ_OUTSIDE_LINKS 1
#define ZIP_FUZZ_BYTES_WRITTEN 2

namespace {
// Deflate's best ratio is 1032 to 1; every entry's data is its own bytes.
constexpr qint64 MostBytesPerArchiveByte = 1032;

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                  | QDir::Hidden);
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
    static const bool quiet = (qInstallMessageHandler(dropMessages), true);
    Q_UNUSED(quiet);

    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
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
    reader.extractAll(out);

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
