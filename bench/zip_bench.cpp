// Extracting a ~200 MB Info-ZIP archive of mixed files with ZipReader::extractAll,
// against unzip and bsdtar on the same archive, and against inflating every
// entry in memory alone (the floor: no files written).
//
//   zip_bench [WORK_FOLDER]     (default: a temporary folder, removed afterwards)

#include "benchsupport.h"
#include "zip/zipreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {
constexpr int Rounds = 5;
constexpr qint64 MiB = 1024 * 1024;

struct Source
{
    QString folder;
    QStringList nameFilters;
    QString into;
    qint64 budget;
};

// Copies regular files (no links) from a system folder until the budget is spent.
qint64 copySome(const Source &source, const QString &corpus, qint64 *largest)
{
    qint64 copied = 0;
    QDirIterator it(source.folder, source.nameFilters, QDir::Files | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && copied < source.budget) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isReadable() || info.size() > 20 * MiB)
            continue;
        const QString target =
            corpus + u'/' + source.into + u'/' + QDir(source.folder).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(path, target))
            continue;
        copied += info.size();
        *largest = std::max(*largest, info.size());
    }
    return copied;
}

qint64 writeRandomFiles(const QString &folder, int count, qint64 size, qint64 *largest)
{
    QDir().mkpath(folder);
    QRandomGenerator generator(2024);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        QFile file(folder + QStringLiteral("/random-%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    *largest = std::max(*largest, size);
    return count * size;
}

bool run(const QString &command, const QString &folder = QString())
{
    QProcess process;
    process.setWorkingDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

double timeCommand(const QString &command)
{
    QElapsedTimer timer;
    timer.start();
    if (!run(command))
        qFatal("failed: %s", qPrintable(command));
    return timer.nsecsElapsed() / 1e9;
}

int extractMode(const QString &archive, const QString &destination)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = ZipReader(archive).extractAll(destination);
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("peak_rss_kib", double(Bench::processStatusKiB("VmHWM")));
    return ok ? 0 : 1;
}

int inflateMode(const QString &archive)
{
    QElapsedTimer timer;
    timer.start();
    ZipReader reader(archive);
    qint64 total = 0;
    for (const ZipReader::FileInfo &info : reader.fileInfoList()) {
        if (info.isRegularFile)
            total += reader.fileData(info.entryPath).size();
    }
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("bytes", double(total));
    return 0;
}

QString freshFolder(const QString &path)
{
    QDir(path).removeRecursively();
    return path;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--extract"))
        return extractMode(args.at(2), args.at(3));
    if (args.size() == 3 && args.at(1) == QLatin1String("--inflate"))
        return inflateMode(args.at(2));

    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/zip_bench-XXXXXX"));
    const QString work = args.size() > 1 ? args.at(1) : temporary.path();
    const QString corpus = work + QStringLiteral("/corpus");
    const QString archive = work + QStringLiteral("/corpus.zip");

    qint64 largest = 0;
    if (!QFile::exists(archive)) {
        freshFolder(corpus);
        qint64 total = 0;
        const QList<Source> sources = {
            {QStringLiteral("/usr/share/go-1.19/src"), {}, QStringLiteral("text/go"), 70 * MiB},
            {QStringLiteral("/usr/include"), {}, QStringLiteral("text/include"), 20 * MiB},
            {QStringLiteral("/usr/lib/x86_64-linux-gnu"),
             {QStringLiteral("*.so*")},
             QStringLiteral("libs"),
             60 * MiB},
            {QStringLiteral("/usr/share"),
             {QStringLiteral("*.gz"), QStringLiteral("*.png")},
             QStringLiteral("compressed"),
             25 * MiB},
        };
        for (const Source &source : sources)
            total += copySome(source, corpus, &largest);
        total += writeRandomFiles(corpus + QStringLiteral("/random"), 5, 5 * MiB, &largest);
        std::printf("corpus: %.1f MB\n", total / 1e6);
        if (!run(QStringLiteral("zip -q -r '%1' corpus").arg(archive), work))
            qFatal("Info-ZIP zip failed");
    }
    ZipReader reader(archive);
    for (const ZipReader::FileInfo &info : reader.fileInfoList())
        largest = std::max(largest, info.uncompressedSize);
    std::printf("archive: %.1f MB, %d entries, largest entry %.1f MB\n",
                QFileInfo(archive).size() / 1e6, reader.count(), largest / 1e6);

    QList<double> ours, unzip, bsdtar, floor, rss;
    for (int round = 0; round < Rounds; ++round) {
        const QString oursOut = freshFolder(work + QStringLiteral("/ours"));
        const QMap<QString, double> child =
            Bench::runChild({QStringLiteral("--extract"), archive, oursOut});
        if (child.isEmpty())
            qFatal("extractAll failed");
        ours.append(child.value(QStringLiteral("seconds")));
        rss.append(child.value(QStringLiteral("peak_rss_kib")) / 1024.0);

        const QString unzipOut = freshFolder(work + QStringLiteral("/unzip"));
        unzip.append(timeCommand(QStringLiteral("unzip -q '%1' -d '%2'").arg(archive, unzipOut)));
        const QString bsdtarOut = freshFolder(work + QStringLiteral("/bsdtar"));
        QDir().mkpath(bsdtarOut);
        bsdtar.append(
            timeCommand(QStringLiteral("bsdtar -xf '%1' -C '%2'").arg(archive, bsdtarOut)));
        floor.append(Bench::runChild({QStringLiteral("--inflate"), archive})
                         .value(QStringLiteral("seconds")));
    }

    const bool sameAsSource = run(QStringLiteral("diff -r corpus ours/corpus"), work);
    const bool sameAsUnzip = run(QStringLiteral("diff -r unzip/corpus ours/corpus"), work);
    const double oursMedian = Bench::median(ours);
    const double unzipMedian = Bench::median(unzip);
    const double floorMedian = Bench::median(floor);
    const double rssMedian = Bench::median(rss);
    std::printf("medians of %d runs:\n", Rounds);
    std::printf("  extractAll         %.3f s\n", oursMedian);
    std::printf("  unzip -q           %.3f s\n", unzipMedian);
    std::printf("  bsdtar -xf         %.3f s\n", Bench::median(bsdtar));
    std::printf("  inflate in memory  %.3f s (floor)\n", floorMedian);
    std::printf("extractAll / unzip:  %.2fx (target <= 0.90)\n", oursMedian / unzipMedian);
    std::printf("extractAll / bsdtar: %.2fx\n", oursMedian / Bench::median(bsdtar));
    std::printf("extractAll / floor:  %.2fx (target <= 1.50)\n", oursMedian / floorMedian);
    std::printf("peak RSS of extractAll: %.1f MB (target < %.1f MB: 64 MB + largest entry)\n",
                rssMedian * 1.048576, 64 * 1.048576 + largest / 1e6);
    std::printf("trees identical (diff -r): source %s, unzip %s\n", sameAsSource ? "yes" : "NO",
                sameAsUnzip ? "yes" : "NO");
    return sameAsSource && sameAsUnzip ? 0 : 1;
}
