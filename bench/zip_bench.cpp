// Extracting a ~200 MB Info-ZIP archive of mixed files with ZipReader::extractAll,
// against unzip and bsdtar on the same archive, and against inflating every
// entry in memory alone (the floor: no files written). Then archives built to
// cost much, whose extraction must take time and memory in proportion to
// their size.
//
//   zip_bench [WORK_FOLDER]     (default: a temporary folder, removed afterwards)

#include "benchsupport.h"
#include "zip/zipreader.h"
#include "zip/zipwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {
// The main comparison runs this many times, and every figure it prints is a median over those
// rounds.
constexpr int Rounds = 5;
constexpr qint64 MiB = 1024 * 1024;

// One system folder to sample: an empty nameFilters takes every file, into is the subfolder of the
// corpus that receives the copies, and budget is the number of bytes to copy from it.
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
    // The budget is checked before each file, so the last file copied can overshoot it by up to
    // the 20 MiB size cap.
    while (it.hasNext() && copied < source.budget) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Unreadable files and files over 20 MiB are skipped and do not count against the budget.
        if (!info.isReadable() || info.size() > 20 * MiB)
            continue;
        // Each copy keeps its path relative to the source folder, so the sampled tree is mirrored
        // under corpus/into.
        const QString target =
            corpus + u'/' + source.into + u'/' + QDir(source.folder).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // A file that cannot be copied (QFile::copy also refuses an existing target) is skipped
        // and not counted.
        if (!QFile::copy(path, target))
            continue;
        // largest tracks the biggest file taken, which later sets the memory bound printed for
        // extractAll.
        copied += info.size();
        *largest = std::max(*largest, info.size());
    }
    return copied;
}

// Writes count files of size random bytes each, data no compressor can shrink, and returns the
// bytes written.
qint64 writeRandomFiles(const QString &folder, int count, qint64 size, qint64 *largest)
{
    QDir().mkpath(folder);
    // A fixed seed gives the same contents on every run.
    QRandomGenerator generator(2024);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        // fillRange writes size / 4 32-bit words; the 5 MiB used here is a multiple of 4, so every
        // byte is filled.
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        QFile file(folder + QStringLiteral("/random-%1.bin").arg(i));
        // Any failure to open or a short write ends the benchmark.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    *largest = std::max(*largest, size);
    return count * size;
}

// Runs command through /bin/sh -c in folder, or in the current directory when folder is empty, and
// is true only for a normal exit with code 0.
bool run(const QString &command, const QString &folder = QString())
{
    QProcess process;
    process.setWorkingDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // waitForFinished(-1) waits with no time limit.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Wall-clock seconds for a shell command, including the shell's own start; a failing command ends
// the benchmark.
double timeCommand(const QString &command)
{
    QElapsedTimer timer;
    timer.start();
    if (!run(command))
        qFatal("failed: %s", qPrintable(command));
    return timer.nsecsElapsed() / 1e9;
}

// Child mode: extracts in a process of its own, so VmHWM, the process's peak resident memory,
// covers this extraction alone.
int extractMode(const QString &archive, const QString &destination)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = ZipReader(archive).extractAll(destination);
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("peak_rss_kib", double(Bench::processStatusKiB("VmHWM")));
    // A failed extractAll still reports its figures but exits with code 1.
    return ok ? 0 : 1;
}

// Child mode for the floor: inflates every regular entry into memory and drops it, writing no
// files.
int inflateMode(const QString &archive)
{
    QElapsedTimer timer;
    timer.start();
    ZipReader reader(archive);
    qint64 total = 0;
    for (const ZipReader::FileInfo &info : reader.fileInfoList()) {
        // Folders and links are not inflated.
        if (info.isRegularFile)
            total += reader.fileData(info.entryPath).size();
    }
    Bench::report("seconds", timer.nsecsElapsed() / 1e9);
    Bench::report("bytes", double(total));
    return 0;
}

// Removed by rm, which steps into each folder from its parent: by whole paths, a tree's
// removal costs the square of its depth.
QString freshFolder(const QString &path)
{
    // rm -rf succeeds on a missing path, so this also works the first time; the folder is left
    // absent and its path returned for use as a destination.
    if (!run(QStringLiteral("rm -rf '%1'").arg(path)))
        qFatal("cannot remove %s", qPrintable(path));
    return path;
}

// An archive built to be costly: write fills the ZipWriter with its entries.
struct HostileArchive
{
    const char *name;
    std::function<void(ZipWriter &)> write;
    bool extractedBefore = false; // measured where its folders are there already
};

// One link walks 818 steps to its own folder; the others reach it through 39 hops each, and
// files may be written through them.
HostileArchive deepLinks(const char *name, int count, bool filesThroughThem = false)
{
    // count and the flag are captured by value because the lambda is called after this function
    // returns.
    return {name, [count, filesThroughThem](ZipWriter &writer) {
                writer.addDirectory(QStringLiteral("q"));
                // 409 copies of "q/../" are 818 steps, each pair going down into q and back, so
                // the target is 2,045 characters long.
                writer.addSymLink(QStringLiteral("l"), QStringLiteral("q/../").repeated(409));
                // 38 copies of "l/" and a final "l" make 39 components, each resolved through the
                // link l.
                const QString hops = QStringLiteral("l/").repeated(38) + u'l';
                for (int i = 0; i < count; ++i)
                    writer.addSymLink(QStringLiteral("m%1").arg(i), hops);
                // With filesThroughThem false this loop does nothing; otherwise file m<i>/f<i> is
                // written through link m<i>.
                for (int i = 0; filesThroughThem && i < count; ++i)
                    writer.addFile(QStringLiteral("m%1/f%1").arg(i), QByteArray());
            }};
}

// Files at the end of folder chains of their own, about 1,900 deep: as deep as a path below
// the work folder can go.
HostileArchive deepFolders(const char *name, int count, const QString &work, bool again)
{
    // Each "d/" takes two characters: for a 100-character work path, depth is (4000 - 100 - 20) /
    // 2 = 1,940.
    const int depth = int(4000 - work.size() - 20) / 2;
    return {name,
            [count, depth](ZipWriter &writer) {
                // The top folder "<i>/" gives each file a chain no other file shares.
                for (int i = 0; i < count; ++i)
                    writer.addFile(QStringLiteral("%1/").arg(i)
                                       + QStringLiteral("d/").repeated(depth) + u'f',
                                   "deep");
            },
            again};
}

// Extraction time and peak memory of each archive in a child; false when
// one fails or misses its bounds.
bool measureHostileArchives(const QString &work)
{
    // 1,900 copies of "a/" make 3,800 characters; the trailing slash is chopped off where the
    // string is used as a link target.
    const QString nested = QStringLiteral("a/").repeated(1900);
    const QList<HostileArchive> archives = {
        {"long name through a link to '.'",
         [](ZipWriter &writer) {
             // l points at its own folder, so 32,766 "l/" plus "ff" make a 65,534-character name
             // that lands beside l, just within the 65,535 bytes a ZIP name length field can hold.
             writer.addSymLink(QStringLiteral("l"), QStringLiteral("."));
             writer.addFile(QStringLiteral("l/").repeated(32766) + QStringLiteral("ff"), "deep");
         }},
        deepLinks("1,000 links 39 hops deep", 1000),
        deepLinks("8,000 links 39 hops deep", 8000),
        {"20,000 links via one into 1,900 folders",
         [&nested](ZipWriter &writer) {
             // The folder chain is made first; D points at its deepest folder, and each L<i> at
             // D/<i>, which no entry creates.
             writer.addDirectory(nested);
             writer.addSymLink(QStringLiteral("D"), nested.chopped(1));
             for (int i = 0; i < 20000; ++i)
                 writer.addSymLink(QStringLiteral("L%1").arg(i), QStringLiteral("D/%1").arg(i));
         }},
        deepLinks("files through 8,000 links 39 hops deep", 8000, true),
        deepFolders("100 files 1,900 folders deep", 100, work, false),
        deepFolders("the same, extracted again", 100, work, true),
    };
    std::printf("archives built to cost much (one run each):\n");
    QList<double> seconds;
    bool met = true;
    for (const HostileArchive &hostile : archives) {
        // The same archive path is written again for each entry of the list.
        const QString archive = work + QStringLiteral("/hostile.zip");
        {
            ZipWriter writer(archive);
            // Entries are stored uncompressed.
            writer.setCompressionPolicy(ZipWriter::StoreOnly);
            hostile.write(writer);
        }
        const QString destination = work + QStringLiteral("/hostile");
        // "the same, extracted again" follows the entry that built the same tree, so it is
        // measured with those folders already in place; moving it elsewhere in the list would
        // change what it measures.
        if (!hostile.extractedBefore)
            freshFolder(destination);
        const QMap<QString, double> child =
            Bench::runChild({QStringLiteral("--extract"), archive, destination});
        // KiB to MB: one KiB is 1.024 kB, so 10,000 KiB print as 10.24 MB.
        const double rssMb = child.value(QStringLiteral("peak_rss_kib")) * 1.024 / 1000;
        seconds.append(child.value(QStringLiteral("seconds")));
        // An empty child result counts as a failure, and every archive must stay under 64 MB.
        met = met && !child.isEmpty() && rssMb < 64;
        std::printf("  %-40s %7.1f KB  %6.3f s  peak RSS %5.1f MB%s\n", hostile.name,
                    QFileInfo(archive).size() / 1e3, seconds.last(), rssMb,
                    child.isEmpty() ? "  FAILED" : "");
    }
    freshFolder(work + QStringLiteral("/hostile"));
    // Indexes 1 and 2 are the 1,000- and 8,000-link archives, so reordering the list changes this
    // ratio; eight times the links may take at most ten times as long.
    const double growth = seconds.at(2) / seconds.at(1);
    std::printf("peak RSS of each: target < 64 MB: %s\n", Bench::verdict(met));
    std::printf("time from 1,000 to 8,000 deep links: %.1fx (target <= 10x, linear): %s\n", growth,
                Bench::verdict(growth <= 10));
    return met && growth <= 10;
}
// Links whose targets run down thousands of folders that do not exist, each link its own
// (u<i>/t/t/.../x): checking where they lead must cost about what unzip pays to make them.
bool measureDeepLinkTargets(const QString &work)
{
    constexpr int Links = 2000;
    // 1,995 copies of "t/" plus "x" are 3,991 characters; with "u<i>/" in front, each target comes
    // to about 4,000.
    const QString levels = QStringLiteral("t/").repeated(1995) + u'x';
    const QString archive = work + QStringLiteral("/deep-targets.zip");
    {
        ZipWriter writer(archive);
        for (int i = 0; i < Links; ++i)
            writer.addSymLink(QStringLiteral("l%1").arg(i), QStringLiteral("u%1/").arg(i) + levels);
    }
    QList<double> oursSeconds, oursKiB, unzipSeconds, unzipKiB;
    // Three rounds, compared by median.
    for (int round = 0; round < 3; ++round) {
        // This binary runs in --extract mode through the same timed shell as unzip, so both are
        // measured alike; its reported figures are discarded.
        const Bench::TimedCommand ours = Bench::runTimedShell(
            QStringLiteral("'%1' --extract '%2' '%3' > /dev/null")
                .arg(QCoreApplication::applicationFilePath(), archive,
                     freshFolder(work + QStringLiteral("/deep-targets-ours"))));
        const Bench::TimedCommand unzip = Bench::runTimedShell(
            QStringLiteral("unzip -q '%1' -d '%2'")
                .arg(archive, freshFolder(work + QStringLiteral("/deep-targets-unzip"))));
        // Any failed run makes the check unmet.
        if (!ours.ok || !unzip.ok)
            return false;
        oursSeconds.append(ours.seconds);
        oursKiB.append(ours.peakKiB);
        unzipSeconds.append(unzip.seconds);
        unzipKiB.append(unzip.peakKiB);
    }
    const double time = Bench::median(oursSeconds) / Bench::median(unzipSeconds);
    const double memory = Bench::median(oursKiB) / Bench::median(unzipKiB);
    std::printf("%d links with ~4,000-byte targets through missing folders (%.1f KB archive), "
                "medians of 3 runs:\n",
                Links, QFileInfo(archive).size() / 1e3);
    std::printf("  extractAll  %6.3f s  peak RSS %5.1f MB\n", Bench::median(oursSeconds),
                Bench::median(oursKiB) * 1.024 / 1000);
    std::printf("  unzip -q    %6.3f s  peak RSS %5.1f MB\n", Bench::median(unzipSeconds),
                Bench::median(unzipKiB) * 1.024 / 1000);
    std::printf("  time / unzip: %.2fx (target <= 3x): %s\n", time, Bench::verdict(time <= 3));
    std::printf("  peak RSS / unzip: %.2fx (target <= 3x): %s\n", memory,
                Bench::verdict(memory <= 3));
    return time <= 3 && memory <= 3;
}
} // namespace

// "--extract ARCHIVE DEST" and "--inflate ARCHIVE" are the child modes, chosen only by an exact
// argument count; anything else runs the benchmark.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--extract"))
        return extractMode(args.at(2), args.at(3));
    if (args.size() == 3 && args.at(1) == QLatin1String("--inflate"))
        return inflateMode(args.at(2));

    // The temporary folder is made even when a work folder is given, and is removed on exit.
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/zip_bench-XXXXXX"));
    const QString work = args.size() > 1 ? args.at(1) : temporary.path();
    const QString corpus = work + QStringLiteral("/corpus");
    const QString archive = work + QStringLiteral("/corpus.zip");

    qint64 largest = 0;
    // An existing corpus.zip is reused and the corpus is not rebuilt; the later diff against
    // corpus then needs that folder still in place.
    if (!QFile::exists(archive)) {
        freshFolder(corpus);
        qint64 total = 0;
        // Budgets of 70 + 20 + 60 + 25 MiB plus the 25 MiB of random files give about 200 MiB.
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
        // Run from the work folder so every entry is named corpus/...; the later diffs compare
        // against ours/corpus and unzip/corpus.
        if (!run(QStringLiteral("zip -q -r '%1' corpus").arg(archive), work))
            qFatal("Info-ZIP zip failed");
    }
    ZipReader reader(archive);
    // Taking the largest entry from the archive gives the bound a value even when the corpus was
    // not rebuilt.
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
        // KiB to MiB here; multiplied by 1.048576 when printed, it gives MB.
        rss.append(child.value(QStringLiteral("peak_rss_kib")) / 1024.0);

        const QString unzipOut = freshFolder(work + QStringLiteral("/unzip"));
        unzip.append(timeCommand(QStringLiteral("unzip -q '%1' -d '%2'").arg(archive, unzipOut)));
        const QString bsdtarOut = freshFolder(work + QStringLiteral("/bsdtar"));
        // bsdtar -C needs an existing folder, whereas unzip -d makes its own.
        QDir().mkpath(bsdtarOut);
        bsdtar.append(
            timeCommand(QStringLiteral("bsdtar -xf '%1' -C '%2'").arg(archive, bsdtarOut)));
        // A failed child yields an empty map, whose value() is 0.
        floor.append(Bench::runChild({QStringLiteral("--inflate"), archive})
                         .value(QStringLiteral("seconds")));
    }

    // Compares the trees left by the last round.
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
    // The bound is 64 MiB in MB plus the largest entry in MB.
    std::printf("peak RSS of extractAll: %.1f MB (target < %.1f MB: 64 MB + largest entry)\n",
                rssMedian * 1.048576, 64 * 1.048576 + largest / 1e6);
    std::printf("trees identical (diff -r): source %s, unzip %s\n", sameAsSource ? "yes" : "NO",
                sameAsUnzip ? "yes" : "NO");
    // The exit code rests on the two diffs and these two checks; the timing ratios above are only
    // printed.
    const bool hostileMet = measureHostileArchives(work);
    const bool deepTargetsMet = measureDeepLinkTargets(work);
    return sameAsSource && sameAsUnzip && hostileMet && deepTargetsMet ? 0 : 1;
}
