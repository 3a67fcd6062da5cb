#pragma once

#include "scratch_file.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QDir;
class QNetworkReply;
QT_END_NAMESPACE

namespace Tasking {
class NetworkQuery;
enum class DoneWith;
} // namespace Tasking

namespace Launcher::Internal {

// One transfer of one URL: it gives its network query the request and takes the body as it
// arrives, into memory up to a limit or into a new file of a folder, so that what a server sends
// never piles up in memory. Only the whole body of a 200 answer whose framing is sound counts. A
// redirect below a base ends the transfer with the target to request next, since Qt 6.4's own
// following may end a chain or a loop as an empty success. It gives the transfer up at the
// reply's first error, at any other answer, and when the server sends more than the limit, more
// than it announced, or less than 1 KiB in 30 s from the request's sending (or Qt has neither
// sent the request in 30 s nor queued it behind six others to the server, as when the host does
// not take the connection). A child
// of its query, it ends with the query and removes a file it still holds.
class BodyTransfer : public QObject
{
    Q_OBJECT

public:
    // Null, after a warning, when the request's URL lies outside base.
    static BodyTransfer *intoMemory(Tasking::NetworkQuery &query, const QNetworkRequest &request,
                                    const QUrl &base, qint64 maxSize);
    // Also null, after a warning, when no file can be created in folder.
    static BodyTransfer *intoFile(Tasking::NetworkQuery &query, const QNetworkRequest &request,
                                  const QUrl &base, const QDir &folder);
    static BodyTransfer *of(const Tasking::NetworkQuery &query);

    ~BodyTransfer() override;

    // Called in the query's done handler with the query's result: Success only when the whole
    // body of a 200 answer arrived. Anything less is discarded.
    Tasking::DoneWith finish(Tasking::DoneWith result);
    // After a failed finish(): the redirect below the base to follow with a new request, or
    // empty.
    QUrl redirectTarget() const { return m_redirectTarget; }
    QByteArray takeBody();
    ScratchFile takeFile();
    // The URL first asked for, whichever redirect this transfer requests.
    QUrl url() const { return m_url; }
    // Why the transfer failed.
    QString errorString() const;
    // After a failed finish(): the server never processed the request (it refused it, or Qt
    // dropped it unsent), so sending it again does nothing twice. Not so for a request to a host
    // that did not take the connection: sending it again would only wait as long again.
    bool failedUnprocessed() const { return m_failedUnprocessed; }
    // Whether Qt sent the request at all.
    bool wasSent() const { return m_sent; }
    // Before the query starts: the request goes over HTTP/1.1, on a connection of its own.
    void avoidHttp2();
    // Before the query starts: the transfer requests the target of its hops-th redirect instead.
    void requestRedirect(const QUrl &target, int hops);

private:
    BodyTransfer(Tasking::NetworkQuery &query, const QNetworkRequest &request, const QUrl &base);
    static bool isBelowBase(const QNetworkRequest &request, const QUrl &base);

    void attach(QNetworkReply *reply);
    void markSent();
    void releaseConnection();
    void takeAvailable();
    bool appendToBody(qint64 available);
    bool writeToFile(qint64 available);
    void checkAnswer();
    void endIfWhole();
    void followIfBelowBase();
    bool drainPage(qint64 available);
    void endAfterError();
    void checkProgress();
    void giveUp(const QString &reason);
    void abandon(const QString &reason);
    void stop(const QString &reason);
    void discard();

    QNetworkRequest m_request;
    QUrl m_url;
    QUrl m_base;
    QUrl m_redirectTarget;
    int m_hops = 0;
    QPointer<QNetworkReply> m_reply;
    QTimer m_progressCheck;
    qint64 m_maxSize = -1;
    // The length a 200 answer gave, once its headers are in; none over HTTP/2 without one.
    std::optional<qint64> m_length;
    qint64 m_received = 0;
    qint64 m_arrivedAtLastCheck = 0;
    qint64 m_drained = 0;
    QByteArray m_body;
    QFile m_file;
    ScratchFile m_scratchFile;
    std::unique_ptr<char[]> m_chunk;
    QString m_failure;
    // The server whose connection the request holds, while it holds one.
    QString m_connectionKey;
    bool m_sent = false;
    // The answer is a 200 whose framing is sound: only its body is kept.
    bool m_accepted = false;
    bool m_failedUnprocessed = false;
    // The body arrived whole while Qt waited for more: see endIfWhole().
    bool m_whole = false;
};

} // namespace Launcher::Internal
