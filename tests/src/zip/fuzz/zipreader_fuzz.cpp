// libFuzzer entry point: any byte string given to ZipReader as an archive must
// be listed, read and extracted without a crash, a hang or a write outside
// the destination folder.

#include "zip/zipreader.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

bool onlyInside(const QString &parent)
{
    const QStringList entries = QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                       | QDir::System | QDir::Hidden);
    return entries.isEmpty() || entries == QStringList{QStringLiteral("out")};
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
    reader.extractAll(parent.filePath(QStringLiteral("out")));
    if (!onlyInside(parent.path()))
        std::abort();
    QDir(parent.filePath(QStringLiteral("out"))).removeRecursively();
    return 0;
}
