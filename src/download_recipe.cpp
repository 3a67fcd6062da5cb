#include "download_recipe_p.h"

#include "asset_downloader_p.h"
#include "asset_helpers.h"
#include "asset_paths.h"
#include "body_transfer.h"
#include "scratch_file.h"
#include "scratch_folder.h"
#include "tasking/concurrentcall.h"
#include "tasking/networkquery.h"
#include "tasking/timeouttask.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QThreadPool>

#include <chrono>
#include <utility>
#include <vector>

using namespace Tasking;

namespace Launcher::Internal {

namespace {

using NetworkQueryTask = CustomTask<SimpleTaskAdapter<NetworkQuery>>;
template<typename T>
using ConcurrentCallTask = CustomTask<ConcurrentCallTaskAdapter<T>>;

// An index is read whole into memory; a server must not make it grow without end.
constexpr qint64 s_maxJsonSize = 16 * 1024 * 1024;
// A request the server did not process goes again, a few times at most: a server that keeps
// refusing has a fault of its own.
constexpr int s_maxAttempts = 3;
// Qt 6.4 drops a request made while an HTTP/2 connection is going away; a moment after the
// server refused some it has closed that connection, and Qt opens a new one.
constexpr std::chrono::milliseconds s_resendDelay{50};

// One transfer fewer than the pool has threads for the writes (the ideal thread count unless the
// pool was set otherwise), at least one.
int transferLimit()
{
    return qMax(QThreadPool::globalInstance()->maxThreadCount() - 1, 1);
}

// Entries in key order, reached by index without walking the map from its start each time.
using EntryList = QList<std::pair<QString, QUrl>>;

EntryList entryList(const QMap<QString, QUrl> &entries)
{
    EntryList list;
    list.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        list.append({it.key(), it.value()});
    return list;
}

// The folders (first path segments) that the entries' files lie in.
QStringList entryFolders(const QMap<QString, QUrl> &entries)
{
    QStringList folders;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString folder = it.key().section(QLatin1Char('/'), 0, 0);
        if (folders.isEmpty() || folders.last() != folder)
            folders.append(folder);
    }
    return folders;
}

// The copies of a run that was dropped unfinished (the launcher closes), found by their names as
// its data goes: a worker may have made one and ended just before, unheard. Every worker has
// ended by then.
struct UnsettledCopies
{
    QDir root;
    QStringList files;

    UnsettledCopies() = default;
    UnsettledCopies(const UnsettledCopies &) = delete;
    UnsettledCopies &operator=(const UnsettledCopies &) = delete;
    ~UnsettledCopies()
    {
        if (!files.isEmpty())
            sweepCopyLeftovers(root, files);
    }
};

struct RunData
{
    // Declared first, so the files below go before it.
    std::shared_ptr<ScratchFolder> scratchFolder;
    QDir workDir;
    QUrl jsonUrl; // where jsonBytes came from
    QByteArray jsonBytes;
    DownloadableAssets parsedAssets;
    EntryList pending;
    ScratchFile archive;
    QStringList copyList;
    // By copy: the unfinished copy that takes the file's name once every copy is whole.
    std::vector<ScratchFile> stagedCopies;
    // Until the run's end takes care of them.
    UnsettledCopies unsettledCopies;
    bool copiesPlaced = false;
    int finishedCount = 0;
};

// What the steps reach: the downloader, the run's data and the loops over its files.
struct Steps
{
    explicit Steps(AssetDownloaderData *data)
        : d(data)
        , downloads([storage = run](int iteration) { return iteration < storage->pending.size(); })
        , copies([storage = run](int iteration) { return iteration < storage->copyList.size(); })
    {
    }

    AssetDownloaderData *d;
    Storage<RunData> run;
    // The scratch file one download iteration's body arrived in.
    Storage<ScratchFile> assetFile;
    ConditionLoop downloads;
    ConditionLoop copies;
};

// The requests of one transfer so far, whether the last one asks for another, and for what.
struct TransferAttempts
{
    int made = 0;
    int unprocessed = 0; // the requests the server did not process
    int redirects = 0;
    QUrl redirectTarget;
    bool resend = false;
    bool redirected = false;
    bool overHttp1 = false;
};

// One transfer of one URL: setup gives the query its BodyTransfer (which holds the request and
// the body), and is told whether this is the transfer's first request; done learns whether the
// whole body arrived. A redirect below the base is requested on a new query. A request the server
// did not process is sent again on a new query after a pause (over HTTP/1.1 once Qt dropped it
// unsent). done hears only of the last request.
template<typename Setup, typename Done>
GroupItem transferTask(Setup &&setup, Done &&done)
{
    const Storage<TransferAttempts> attempts;
    const ConditionLoop attemptLoop([attempts](int iteration) {
        return iteration == 0 || attempts->resend || attempts->redirected;
    });
    const auto onPauseSetup = [attempts](std::chrono::milliseconds &pause) {
        if (!attempts->resend)
            return SetupResult::StopWithSuccess;
        pause = s_resendDelay;
        return SetupResult::Continue;
    };
    const auto onSetup = [setup = std::forward<Setup>(setup), attempts](NetworkQuery &query) {
        const SetupResult result = setup(query, ++attempts->made == 1);
        if (result != SetupResult::Continue)
            return result;
        BodyTransfer &transfer = *BodyTransfer::of(query);
        if (attempts->redirects > 0)
            transfer.requestRedirect(attempts->redirectTarget, attempts->redirects);
        // An HTTP/2 connection that is going away drops every request made on it until it
        // closes, which a long answer on it can put off.
        if (attempts->overHttp1)
            transfer.avoidHttp2();
        return result;
    };
    const auto onDone = [done = std::forward<Done>(done), attempts](const NetworkQuery &query,
                                                                    DoneWith result) {
        BodyTransfer &transfer = *BodyTransfer::of(query);
        const DoneWith outcome = transfer.finish(result);
        attempts->resend = outcome == DoneWith::Error && transfer.failedUnprocessed()
                           && ++attempts->unprocessed < s_maxAttempts;
        attempts->overHttp1 = attempts->overHttp1 || (attempts->resend && !transfer.wasSent());
        attempts->redirected = outcome == DoneWith::Error && transfer.redirectTarget().isValid();
        if (attempts->redirected) {
            attempts->redirectTarget = transfer.redirectTarget();
            ++attempts->redirects;
        }
        return attempts->resend || attempts->redirected ? DoneResult::Success
                                                        : done(transfer, outcome);
    };
    return Group{
        attempts,
        loopGroup(LoopHead(attemptLoop),
                  LoopBody{
                      TimeoutTask(onPauseSetup),
                      NetworkQueryTask(onSetup, onDone, CallDoneIf::SuccessOrError),
                  }),
    };
}

void warnCannotDownload(const BodyTransfer &transfer)
{
    qWarning() << "Cannot download" << transfer.url() << transfer.errorString();
}

// A catalogue's logos stand alone: one that fails is left out and tried again at the next start.
// An application's files are installed all or none.
DoneResult leaveOutIfLogo(RunData &run, const QString &key, DoneWith result)
{
    if (result == DoneWith::Cancel || !run.parsedAssets.fromCatalogue)
        return DoneResult::Error;
    run.parsedAssets.entries.remove(key);
    return DoneResult::Success;
}

// A file written or copied counts towards its phase's progress. The worker of one that failed
// said why.
DoneResult countFile(AssetDownloaderData *d, RunData &run, const QString &key, DoneWith result,
                     int total)
{
    if (result != DoneWith::Success)
        return leaveOutIfLogo(run, key, result);
    ++run.finishedCount;
    d->reportProgress(run.finishedCount, total);
    return DoneResult::Success;
}

GroupItem prepareRun(const Steps &s)
{
    return groupSetupItem([d = s.d, run = s.run] {
        if (!d->m_networkManager)
            d->m_networkManager = std::make_unique<QNetworkAccessManager>();
        d->applyLocalDownloadDir(baseLocalDir(d->m_preferredLocalDownloadDir));
        d->m_networkErrors.clear();
        d->m_sslErrors.clear();
        precheckLocalFile(d->offlineFileUrl());
        return SetupResult::Continue;
    });
}

// Making the folder waits for the disk (its lock file is synced), which may still be writing the
// previous run's files: not on this thread, whose stall would freeze the window.
GroupItem makeScratchFolder(const Steps &s)
{
    using Made = std::shared_ptr<ScratchFolder>;
    const auto onSetup = [](ConcurrentCall<Made> &call) {
        call.bindCall([] { return std::make_shared<ScratchFolder>(); });
    };
    const auto onDone = [run = s.run](const ConcurrentCall<Made> &call) {
        const Made folder = call.resultOrDefault();
        if (folder && folder->isValid()) {
            run->scratchFolder = folder;
            run->workDir = QDir(folder->path());
            return DoneResult::Success;
        }
        qWarning() << "Cannot create a temporary directory.";
        return DoneResult::Error;
    };
    return ConcurrentCallTask<Made>(onSetup, onDone, CallDoneIf::Success);
}

// Every run's downloads go when it ends, however it went, and so do the copies a failed run made
// beside the files they were to replace: a failed run's would otherwise fill the temporary folder
// for the runs after it. Removing thousands of files takes longer than a frame. Once a run placed
// its copies, whose downloads went as they were made, only its folders are left, which the run
// does not wait for. A run dropped unfinished (the launcher closes) removes it all as its data
// goes.
GroupItem removeRunLeftovers(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](ConcurrentCall<void> &call) {
        run->unsettledCopies.files.clear();
        if (run->copiesPlaced) {
            // The pool is waited for when the program ends.
            QThreadPool::globalInstance()->start(
                [folder = std::move(run->scratchFolder)] { folder->remove(); });
            return SetupResult::StopWithSuccess;
        }
        // Found by their names: a copy whose worker heard of a failing sibling only after making
        // it was never handed over. Every worker has ended by now.
        const bool copiesMade = !run->stagedCopies.empty();
        for (ScratchFile &copy : run->stagedCopies)
            copy.release();
        call.bindCall(
            [folder = run->scratchFolder, root = d->m_localDownloadDir,
             files = copiesMade ? run->copyList : QStringList()](QPromise<void> &promise) {
                removeCopyLeftovers(promise, root, files);
                if (folder)
                    folder->remove();
            });
        return SetupResult::Continue;
    };
    // The run's outcome is its work's.
    const auto onDone = [] { return DoneResult::Success; };
    return ConcurrentCallTask<void>(onSetup, onDone, CallDoneIf::SuccessOrError);
}

GroupItem downloadAssetsFile(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](NetworkQuery &query, bool firstAttempt) {
        // The file name is a name, not a URL: nothing in it may act as a scheme or a query.
        run->jsonUrl = d->m_downloadBase.resolved(relativeUrl(d->m_jsonFileName));
        if (!BodyTransfer::intoMemory(query, QNetworkRequest(run->jsonUrl), d->m_downloadBase,
                                      s_maxJsonSize)) {
            return SetupResult::StopWithError;
        }
        d->prepareQuery(&query, AssetDownloader::tr("Downloading JSON file..."), firstAttempt);
        return SetupResult::Continue;
    };
    const auto onDone = [d = s.d, run = s.run](BodyTransfer &transfer, DoneWith result) {
        if (result == DoneWith::Success) {
            run->jsonBytes = transfer.takeBody();
            return DoneResult::Success;
        }
        if (result == DoneWith::Error)
            d->m_networkErrors.append(transfer.errorString());
        warnCannotDownload(transfer);
        if (d->m_offlineAssetsFilePath.isEmpty()) {
            qWarning() << "Also there is no local file as a replacement";
            return DoneResult::Error;
        }
        const QUrl offlineFile = d->offlineFileUrl();
        QFile file(localPathOf(offlineFile));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Also failed to open" << d->m_offlineAssetsFilePath;
            return DoneResult::Error;
        }
        run->jsonUrl = offlineFile;
        run->jsonBytes = file.readAll();
        return DoneResult::Success;
    };
    return transferTask(onSetup, onDone);
}

GroupItem parseAssetsFileStep(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](ConcurrentCall<DownloadableAssets> &call) {
        // Everything the parse reads is copied here, on this thread.
        call.bindCall(
            &parseAssetsFile,
            AssetsFile{run->jsonBytes, run->jsonUrl, d->m_downloadBase, d->m_expectedAppSlug},
            d->m_owner);
    };
    const auto onDone = [run = s.run](const ConcurrentCall<DownloadableAssets> &call) {
        run->parsedAssets = call.resultOrDefault();
        run->pending = entryList(run->parsedAssets.entries);
    };
    return ConcurrentCallTask<DownloadableAssets>(onSetup, onDone, CallDoneIf::Success);
}

// An application's files are all fetched again unless every one is present. A catalogue's logos
// are fetched only where none is yet: a logo never replaces a file that an installed application
// placed under the same name (its index is not kept, so no other file can be told from it).
GroupItem skipPresentAssets(const Steps &s)
{
    return groupSetupItem([d = s.d, run = s.run] {
        DownloadableAssets &assets = run->parsedAssets;
        if (assets.fromCatalogue) {
            assets.entries = missingAssetsIn(assets.entries, d->m_localDownloadDir);
            run->pending = entryList(assets.entries);
        }
        return assetsComplete(assets.entries, d->m_localDownloadDir) ? SetupResult::StopWithSuccess
                                                                     : SetupResult::Continue;
    });
}

// A failed archive download is no error: every file is then downloaded one by one.
GroupItem downloadArchive(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](NetworkQuery &query, bool firstAttempt) {
        if (d->m_zipFileName.isEmpty())
            return SetupResult::StopWithSuccess;
        const QUrl zipUrl = d->m_downloadBase.resolved(relativeUrl(d->m_zipFileName));
        QNetworkRequest request(zipUrl);
        request.setRawHeader("Accept-Ranges", "none");
        if (!BodyTransfer::intoFile(query, request, d->m_downloadBase, run->workDir))
            return SetupResult::StopWithSuccess;
        qDebug() << "Downloading" << zipUrl;
        d->prepareQuery(&query, AssetDownloader::tr("Downloading zip file..."), firstAttempt);
        return SetupResult::Continue;
    };
    const auto onDone = [d = s.d, run = s.run](BodyTransfer &transfer, DoneWith result) {
        if (result == DoneWith::Success)
            run->archive = transfer.takeFile();
        else if (result == DoneWith::Error)
            d->m_networkErrors.append(transfer.errorString());
        return DoneResult::Success;
    };
    return transferTask(onSetup, onDone);
}

GroupItem unpackArchiveStep(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](ConcurrentCall<void> &call) {
        if (run->archive.isEmpty() || QFileInfo(run->archive.path()).size() == 0)
            return SetupResult::StopWithSuccess;
        call.bindCall(&unpackArchive, run->archive.path(), run->workDir,
                      entryFolders(run->parsedAssets.entries));
        d->resetProgress(AssetDownloader::tr("Unzipping..."));
        return SetupResult::Continue;
    };
    const auto onDone = [run = s.run](DoneWith result) {
        if (result == DoneWith::Success) {
            run->archive.release(); // the worker removed it
            run->pending = entryList(missingAssetsIn(run->parsedAssets.entries, run->workDir));
        } else {
            qWarning() << "ZipFile failed";
        }
        return DoneResult::Success;
    };
    return ConcurrentCallTask<void>(onSetup, onDone, CallDoneIf::SuccessOrError);
}

GroupItem downloadAsset(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run, downloads = s.downloads](NetworkQuery &query,
                                                                         bool) {
        query.setAccessManager(d->m_networkManager.get());
        const QUrl &base = run->parsedAssets.remoteBase;
        const QUrl url = base.resolved(run->pending.at(downloads.iteration()).second);
        return BodyTransfer::intoFile(query, QNetworkRequest(url), base, run->workDir)
                   ? SetupResult::Continue
                   : SetupResult::StopWithError;
    };
    const auto onDone = [run = s.run, downloads = s.downloads,
                         assetFile = s.assetFile](BodyTransfer &transfer, DoneWith result) {
        if (result == DoneWith::Success) {
            *assetFile = transfer.takeFile();
            return DoneResult::Success;
        }
        if (result == DoneWith::Error && run->parsedAssets.fromCatalogue) {
            qWarning().noquote() << "Cannot download the logo" << transfer.url().toDisplayString()
                                 << ":" << transfer.errorString()
                                 << "- it is tried again at the next start";
        } else if (result == DoneWith::Error) {
            warnCannotDownload(transfer);
        }
        return leaveOutIfLogo(*run, run->pending.at(downloads.iteration()).first, result);
    };
    return transferTask(onSetup, onDone);
}

GroupItem writeAsset(const Steps &s)
{
    const auto onSetup = [run = s.run, downloads = s.downloads,
                          assetFile = s.assetFile](ConcurrentCall<void> &call) {
        if (assetFile->isEmpty())
            return SetupResult::StopWithSuccess; // a logo that did not arrive
        const QString &assetPath = run->pending.at(downloads.iteration()).first;
        call.bindCall(&storeAsset, assetFile->path(), run->workDir.absoluteFilePath(assetPath));
        return SetupResult::Continue;
    };
    const auto onDone = [d = s.d, run = s.run, downloads = s.downloads,
                         assetFile = s.assetFile](DoneWith result) {
        if (result == DoneWith::Success)
            assetFile->release(); // in its place now
        return countFile(d, *run, run->pending.at(downloads.iteration()).first, result,
                         run->pending.size());
    };
    return ConcurrentCallTask<void>(onSetup, onDone, CallDoneIf::SuccessOrError);
}

GroupItem downloadAssets(const Steps &s)
{
    const auto onGroupSetup = [d = s.d, run = s.run] {
        d->reportProgress(0, run->pending.size(), AssetDownloader::tr("Downloading assets..."));
    };
    return loopGroup(LoopHead(s.downloads), LoopBody{
                                                limitItem(transferLimit()),
                                                groupSetupItem(onGroupSetup),
                                                Group{s.assetFile, downloadAsset(s), writeAsset(s)},
                                            });
}

GroupItem copyAsset(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run, copies = s.copies](ConcurrentCall<QString> &call) {
        const QString &fileName = run->copyList.at(copies.iteration());
        call.bindCall(&stageCopy, run->workDir.absoluteFilePath(fileName),
                      d->m_localDownloadDir.absoluteFilePath(fileName));
    };
    const auto onDone = [d = s.d, run = s.run,
                         copies = s.copies](const ConcurrentCall<QString> &call, DoneWith result) {
        const int iteration = copies.iteration();
        if (result == DoneWith::Success)
            run->stagedCopies.at(iteration) = ScratchFile(call.resultOrDefault());
        return countFile(d, *run, run->copyList.at(iteration), result, run->copyList.size());
    };
    return ConcurrentCallTask<QString>(onSetup, onDone, CallDoneIf::SuccessOrError);
}

// What a killed run left half-copied would otherwise stay beside the installed files for good.
GroupItem removeCopyLeftoversStep(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](ConcurrentCall<void> &call) {
        call.bindCall(&removeCopyLeftovers, d->m_localDownloadDir,
                      run->parsedAssets.entries.keys());
    };
    // A leftover that stays harms no copy.
    const auto onDone = [](DoneWith result) {
        return result == DoneWith::Cancel ? DoneResult::Error : DoneResult::Success;
    };
    return ConcurrentCallTask<void>(onSetup, onDone, CallDoneIf::SuccessOrError);
}

GroupItem copyAssets(const Steps &s)
{
    const auto onGroupSetup = [d = s.d, run = s.run] {
        run->finishedCount = 0;
        run->copyList = run->parsedAssets.entries.keys();
        run->stagedCopies = std::vector<ScratchFile>(run->copyList.size());
        run->unsettledCopies.root = d->m_localDownloadDir;
        run->unsettledCopies.files = run->copyList;
        d->reportProgress(0, run->copyList.size(), AssetDownloader::tr("Copying assets..."));
    };
    const auto onGroupDone = [] { qWarning() << "Asset copy failed"; };
    return loopGroup(LoopHead(s.copies), LoopBody{
                                             threadCountLimitItem,
                                             groupSetupItem(onGroupSetup),
                                             copyAsset(s),
                                             groupDoneItem(onGroupDone, CallDoneIf::Error),
                                         });
}

// The copies take their names only once all are on disk, and the run succeeds (and an
// application counts as installed) only once the names are too.
GroupItem placeCopiesStep(const Steps &s)
{
    const auto onSetup = [d = s.d, run = s.run](ConcurrentCall<void> &call) {
        QList<StagedCopy> copies;
        for (size_t i = 0; i < run->stagedCopies.size(); ++i) {
            const QString &copy = run->stagedCopies.at(i).path();
            if (!copy.isEmpty())
                copies.append({copy, d->m_localDownloadDir.absoluteFilePath(run->copyList.at(i))});
        }
        call.bindCall(&placeCopies, copies, d->m_localDownloadDir.absolutePath(),
                      !run->parsedAssets.fromCatalogue);
    };
    const auto onDone = [run = s.run] {
        for (ScratchFile &copy : run->stagedCopies)
            copy.release(); // under its name now
        run->copiesPlaced = true;
    };
    return ConcurrentCallTask<void>(onSetup, onDone, CallDoneIf::Success);
}

} // namespace

Group downloadRecipe(AssetDownloaderData *data)
{
    const Steps s(data);
    return Group{
        s.run,
        // Whatever the run's work did, what it leaves goes.
        continueOnErrorItem,
        Group{
            makeScratchFolder(s),
            Group{
                prepareRun(s),
                downloadAssetsFile(s),
                parseAssetsFileStep(s),
                Group{
                    skipPresentAssets(s),
                    downloadArchive(s),
                    unpackArchiveStep(s),
                    downloadAssets(s),
                    removeCopyLeftoversStep(s),
                    copyAssets(s),
                    placeCopiesStep(s),
                },
            },
        },
        removeRunLeftovers(s),
    };
}

} // namespace Launcher::Internal
