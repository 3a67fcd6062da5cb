#include "body_transfer.h"

#include "asset_helpers.h"
#include "asset_paths.h"
#include "tasking/networkquery.h"

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// Qt's network thread stops reading the socket while this much is unread, which bounds what
// one transfer holds in memory whatever the server sends.
constexpr qint64 s_replyBufferSize = 256 * 1024;
constexpr qint64 s_chunkSize = 64 * 1024;
// A server that keeps a transfer alive with a trickle must not hold a run forever.
constexpr int s_progressWindowMs = 30000;
constexpr qint64 s_minimumBytesPerWindow = 1024;
constexpr int s_errorGraceMs = 1000;
constexpr int s_maxRedirects = 10;
// Qt sends at most six requests at once to one server over HTTP/1.1 and queues the others.
constexpr int s_connectionsPerServer = 6;

// The transfers on this thread whose request Qt sent over HTTP/1.1 and whose answer has not
// ended, by access manager and server: while six hold a server's connections, Qt queues the next
// request to it.
QHash<QString, int> &connectionsInUse()
{
    thread_local QHash<QString, int> counts;
    return counts;
}

// The servers on this thread to which Qt started a connection, by access manager and server,
// while no request to them has been sent since (nor a TLS handshake made). Qt tells only one of
// the requests waiting for a server that it connects.
QSet<QString> &serversBeingConnected()
{
    thread_local QSet<QString> servers;
    return servers;
}

QString serverKeyOf(const QNetworkReply &reply)
{
    return QString::number(quintptr(reply.manager()), 16) + QLatin1Char(' ')
           + reply.url()
                 .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                           | QUrl::RemoveFragment)
                 .toString();
}

QString partFileName()
{
    return QStringLiteral(".part-%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

bool isDigits(const QByteArray &text)
{
    return !text.isEmpty()
           && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// The one length that an answer's Content-Length gives: a list of equal lengths (Qt 6.4 joins
// repeated headers with commas) stands for one; anything but decimal digits in a member, such as
// a sign, or an empty member makes it none.
std::optional<qint64> announcedLength(const QNetworkReply &reply)
{
    std::optional<qint64> length;
    for (const QByteArray &member : reply.rawHeader("Content-Length").split(',')) {
        const QByteArray digits = member.trimmed();
        bool valid = false;
        const qint64 value = isDigits(digits) ? digits.toLongLong(&valid, 10) : -1;
        if (!valid || (length && *length != value))
            return std::nullopt;
        length = value;
    }
    return length;
}

// The codings a header lists, but for identity, which leaves the bytes as they are.
QByteArray codingsIn(const QNetworkReply &reply, const QByteArray &header)
{
    QByteArrayList codings = reply.rawHeader(header).toLower().split(',');
    for (QByteArray &coding : codings)
        coding = coding.trimmed();
    codings.removeAll("identity");
    return codings.join(", ");
}

// Why the end of a body cannot be told from what its answer says, or the body would be stored as
// other bytes than the file's; empty when neither. Qt 6.4 takes a chunk size it cannot read for
// the last chunk and reports the body up to there as whole, so a body in chunks can never be
// known whole; it undoes no other transfer coding; and of different lengths it trusts the first.
QString framingFaultOf(const QNetworkReply &reply)
{
    const QByteArray transferCodings = codingsIn(reply, "Transfer-Encoding");
    if (transferCodings.contains("chunked"))
        return QStringLiteral("it was sent in chunks, whose end cannot be checked");
    if (!transferCodings.isEmpty())
        return QStringLiteral("it was sent in the transfer coding %1, which is not undone")
            .arg(QString::fromLatin1(transferCodings));
    // Asked for as it is (see BodyTransfer's constructor), so an encoded body would be stored
    // encoded.
    const QByteArray encoding = codingsIn(reply, "Content-Encoding");
    if (!encoding.isEmpty())
        return QStringLiteral("it was sent encoded as %1, which was not asked for")
            .arg(QString::fromLatin1(encoding));
    const QByteArray lengths = reply.rawHeader("Content-Length");
    if (lengths.isEmpty()) {
        // Over HTTP/1.x a body without a length ends where the connection does, and Qt 6.4 takes
        // a server that crashed or reset the connection halfway for that end. HTTP/2 marks the
        // end of every stream.
        if (reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
            return {};
        return QStringLiteral("it has no Content-Length, so its end cannot be checked");
    }
    if (announcedLength(reply))
        return {};
    return QStringLiteral("it has conflicting or invalid Content-Length headers: %1")
        .arg(QString::fromLatin1(lengths));
}

// Qt 6.4 reads a body whose length it cannot read (none, or a list on one header line) until the
// connection closes, which a server that keeps its connections open never does.
bool endsOnlyWithConnection(const QNetworkReply &reply)
{
    bool known = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return !(known && length >= 0)
           && !reply.rawHeader("Transfer-Encoding").toLower().contains("chunked")
           && !reply.attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int statusOf(const QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QString statusLine(const QNetworkReply &reply)
{
    return QStringLiteral("%1 %2")
        .arg(statusOf(&reply))
        .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

// The answer's status, and the URL that gave it where that is a redirect's target.
QString unexpectedAnswer(const QNetworkReply &reply, const QUrl &asked)
{
    const QString answer = QStringLiteral("the server answered ") + statusLine(reply);
    return reply.url() == asked ? answer
                                : answer + QStringLiteral(" for ") + reply.url().toDisplayString();
}

// Why a transfer whose query ended failed, having received that many bytes of the length the
// answer gave.
QString reasonOf(const QNetworkReply *reply, const QUrl &asked, qint64 received,
                 std::optional<qint64> length)
{
    if (!reply)
        return QStringLiteral("the request was not sent");
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (statusOf(reply) != 200)
        return unexpectedAnswer(*reply, asked);
    // Qt may take a close for the end of a body shorter than its length, and reads a length
    // given as a list as none.
    return QStringLiteral("the body ended after %1 of its %2 bytes")
        .arg(received)
        .arg(length.value_or(-1));
}

// Qt 6.4 reports this only for a request it queued on an HTTP/2 connection whose server had
// stopped taking new streams (GOAWAY) before this one: the protocol guarantees the server never
// processed it. (HTTP/1.1 sends a request lost on a closed keep-alive connection again itself.)
// Any other error may come after the server saw the request.
bool isRefusedUnprocessed(const QNetworkReply *reply, qint64 received)
{
    return reply && reply->error() == QNetworkReply::ContentReSendError && received == 0
           && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

namespace Launcher::Internal {

using namespace Tasking;

BodyTransfer::BodyTransfer(NetworkQuery &query, const QNetworkRequest &request, const QUrl &base)
    : QObject(&query)
    , m_request(request)
    , m_url(request.url())
    , m_base(base)
{
    // Each redirect is a request of its own: see requestRedirect().
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::ManualRedirectPolicy);
    // Servers compress on the fly only when asked, and send what they compress in chunks, which
    // are refused: asking for the file as it is keeps its length in the answer.
    m_request.setRawHeader("Accept-Encoding", "identity");
    query.setNetworkRequest(m_request);
    m_progressCheck.setInterval(s_progressWindowMs);
    connect(&m_progressCheck, &QTimer::timeout, this, &BodyTransfer::checkProgress);
    connect(&query, &NetworkQuery::started, this, [this, &query] { attach(query.networkReply()); });
}

BodyTransfer::~BodyTransfer()
{
    releaseConnection();
    discard();
}

bool BodyTransfer::isBelowBase(const QNetworkRequest &request, const QUrl &base)
{
    if (isUnder(request.url(), base))
        return true;
    qWarning() << "Refusing to download" << request.url() << "which lies outside" << base;
    return false;
}

BodyTransfer *BodyTransfer::intoMemory(NetworkQuery &query, const QNetworkRequest &request,
                                       const QUrl &base, qint64 maxSize)
{
    if (!isBelowBase(request, base))
        return nullptr;
    auto *transfer = new BodyTransfer(query, request, base);
    transfer->m_maxSize = maxSize;
    return transfer;
}

BodyTransfer *BodyTransfer::intoFile(NetworkQuery &query, const QNetworkRequest &request,
                                     const QUrl &base, const QDir &folder)
{
    if (!isBelowBase(request, base))
        return nullptr;
    auto *transfer = new BodyTransfer(query, request, base);
    transfer->m_file.setFileName(folder.absoluteFilePath(partFileName()));
    if (!transfer->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        qWarning().noquote() << "Cannot create a file in" << folder.absolutePath() << ":"
                             << transfer->m_file.errorString();
        delete transfer;
        return nullptr;
    }
    transfer->m_scratchFile = ScratchFile(transfer->m_file.fileName());
    return transfer;
}

BodyTransfer *BodyTransfer::of(const NetworkQuery &query)
{
    return query.findChild<BodyTransfer *>(QString(), Qt::FindDirectChildrenOnly);
}

DoneWith BodyTransfer::finish(DoneWith result)
{
    m_progressCheck.stop();
    const QNetworkReply *reply = static_cast<const NetworkQuery *>(parent())->networkReply();
    // A body that arrived whole while Qt waited for more was ended here.
    if (m_whole && result == DoneWith::Error)
        result = DoneWith::Success;
    if (result == DoneWith::Success && m_failure.isEmpty())
        takeAvailable();
    if (m_redirectTarget.isValid() && m_failure.isEmpty() && result != DoneWith::Cancel) {
        discard();
        return DoneWith::Error;
    }
    // Only the bytes received tell whether the body is whole: Qt 6.4 may end it anywhere.
    const bool whole = !m_length || m_received == *m_length;
    if (result == DoneWith::Success && m_failure.isEmpty() && m_accepted && whole) {
        m_file.close();
        return DoneWith::Success;
    }
    if (m_failure.isEmpty()) {
        m_failure = reasonOf(reply, m_url, m_received, m_length);
        m_failedUnprocessed = isRefusedUnprocessed(reply, m_received);
    }
    discard();
    return result == DoneWith::Cancel ? DoneWith::Cancel : DoneWith::Error;
}

void BodyTransfer::avoidHttp2()
{
    m_request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    static_cast<NetworkQuery *>(parent())->setNetworkRequest(m_request);
}

void BodyTransfer::requestRedirect(const QUrl &target, int hops)
{
    m_hops = hops;
    m_request.setUrl(target);
    static_cast<NetworkQuery *>(parent())->setNetworkRequest(m_request);
}

QByteArray BodyTransfer::takeBody()
{
    return std::exchange(m_body, {});
}

ScratchFile BodyTransfer::takeFile()
{
    m_file.close();
    return std::move(m_scratchFile);
}

QString BodyTransfer::errorString() const
{
    return m_failure;
}

void BodyTransfer::attach(QNetworkReply *reply)
{
    m_reply = reply;
    reply->setReadBufferSize(s_replyBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &BodyTransfer::takeAvailable);
    connect(reply, &QNetworkReply::errorOccurred, this, &BodyTransfer::endAfterError);
    connect(reply, &QNetworkReply::requestSent, this, &BodyTransfer::markSent);
    connect(reply, &QNetworkReply::socketStartedConnecting, this,
            [reply] { serversBeingConnected().insert(serverKeyOf(*reply)); });
    connect(reply, &QNetworkReply::encrypted, this,
            [reply] { serversBeingConnected().remove(serverKeyOf(*reply)); });
    connect(reply, &QNetworkReply::metaDataChanged, this, &BodyTransfer::checkAnswer);
    connect(reply, &QNetworkReply::finished, this, &BodyTransfer::releaseConnection);
    m_progressCheck.start();
}

void BodyTransfer::markSent()
{
    if (m_sent)
        return;
    m_sent = true;
    // The transfer's time starts when Qt sends its request, which it may have queued a while.
    if (m_failure.isEmpty())
        m_progressCheck.start();
    m_connectionKey = serverKeyOf(*m_reply);
    serversBeingConnected().remove(m_connectionKey);
    ++connectionsInUse()[m_connectionKey];
}

void BodyTransfer::releaseConnection()
{
    if (m_connectionKey.isEmpty())
        return;
    QHash<QString, int> &counts = connectionsInUse();
    if (--counts[m_connectionKey] == 0)
        counts.remove(m_connectionKey);
    m_connectionKey.clear();
}

void BodyTransfer::takeAvailable()
{
    while (m_reply && m_failure.isEmpty()) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        if (!m_accepted) {
            if (!drainPage(available))
                return;
            continue;
        }
        if (m_maxSize >= 0 && m_received + available > m_maxSize) {
            giveUp(QStringLiteral("it is larger than %1 bytes").arg(m_maxSize));
            return;
        }
        // The network layer cuts a body at its length, but for one it cannot read.
        if (m_length && m_received + available > *m_length) {
            giveUp(
                QStringLiteral("it is longer than its Content-Length of %1 bytes").arg(*m_length));
            return;
        }
        if (!(m_file.isOpen() ? writeToFile(available) : appendToBody(available)))
            return;
        endIfWhole();
    }
}

bool BodyTransfer::appendToBody(qint64 available)
{
    const qsizetype oldSize = m_body.size();
    m_body.resize(oldSize + available);
    const qint64 read = m_reply->read(m_body.data() + oldSize, available);
    m_body.resize(oldSize + qMax<qint64>(read, 0));
    m_received += qMax<qint64>(read, 0);
    return read > 0;
}

bool BodyTransfer::writeToFile(qint64 available)
{
    if (!m_chunk)
        m_chunk = std::make_unique<char[]>(s_chunkSize);
    const qint64 read = m_reply->read(m_chunk.get(), qMin(available, s_chunkSize));
    if (read <= 0)
        return false;
    m_received += read;
    if (!writeAll(m_file, m_chunk.get(), read)) {
        giveUp(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return false;
    }
    return true;
}

// Decides on an answer once its headers are in: only a 200 with a sound framing, or a redirect
// to follow, goes on. Qt ends an answer of 400 or more with an error of its own once its page has
// ended, which an abort would race; a page that ends only with the connection is not waited for.
void BodyTransfer::checkAnswer()
{
    markSent();
    // An HTTP/2 stream holds no connection of its own.
    if (m_reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        releaseConnection();
    const int status = statusOf(m_reply);
    if (!m_failure.isEmpty() || m_redirectTarget.isValid() || status < 200)
        return;
    if (isRedirect(status)) {
        followIfBelowBase();
    } else if (status != 200) {
        if (status < 400 || endsOnlyWithConnection(*m_reply))
            abandon(unexpectedAnswer(*m_reply, m_url));
    } else if (const QString fault = framingFaultOf(*m_reply); !fault.isEmpty()) {
        giveUp(fault);
    } else {
        m_accepted = true;
        m_length = announcedLength(*m_reply);
        endIfWhole();
    }
}

// A body whose length Qt cannot read but the transfer can (a list) is whole once its length
// arrived, and ends here.
void BodyTransfer::endIfWhole()
{
    if (m_whole || !m_length || m_received != *m_length || !endsOnlyWithConnection(*m_reply))
        return;
    m_whole = true;
    m_progressCheck.stop();
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void BodyTransfer::followIfBelowBase()
{
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty()) {
        abandon(
            QStringLiteral("it was redirected (%1) without a Location").arg(statusLine(*m_reply)));
        return;
    }
    const QUrl target = m_reply->url().resolved(QUrl::fromEncoded(location));
    if (!isUnder(target, m_base)) {
        giveUp(QStringLiteral("it was redirected to %1, which lies outside %2")
                   .arg(target.toDisplayString(), m_base.toDisplayString()));
    } else if (m_hops == s_maxRedirects) {
        abandon(QStringLiteral("it was redirected more than %1 times").arg(s_maxRedirects));
    } else {
        m_redirectTarget = target;
        // Its page is read only to keep the connection for the next request.
        if (endsOnlyWithConnection(*m_reply))
            QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
}

// The page of any other answer than an accepted 200 (a redirect's, an error's) is read and
// dropped, so that its connection can serve the next request; a page that does not end is cut
// off, as the outcome is known already. Qt 6.4 reads an error's page whole before it reports the
// error.
bool BodyTransfer::drainPage(qint64 available)
{
    const qint64 skipped = m_reply->skip(available);
    m_drained += qMax<qint64>(skipped, 0);
    if (m_drained <= s_replyBufferSize)
        return skipped > 0;
    if (m_redirectTarget.isValid())
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    else
        abandon(unexpectedAnswer(*m_reply, m_url));
    return false;
}

// Qt reports some errors (a body it cannot decode) and then waits for the server to end the
// reply, which a large body never does while nobody reads it. After a moment in which Qt ends
// the reply itself for every other error, the error ends the transfer; the query's done handler
// names the reason.
void BodyTransfer::endAfterError()
{
    QTimer::singleShot(s_errorGraceMs, this, [this, reason = m_reply->errorString()] {
        if (!m_reply || !m_reply->isRunning() || !m_failure.isEmpty())
            return;
        stop(reason);
        m_reply->abort();
    });
}

void BodyTransfer::checkProgress()
{
    // Qt 6.4 drops a request made while an HTTP/2 connection is going away (the server sent
    // GOAWAY, the socket is still open) without sending it and without an error. One that Qt
    // queues behind six others to the server is merely waiting. A host that does not take the
    // connection is not tried again: it would hold the user as long again.
    if (!m_sent) {
        const QString server = serverKeyOf(*m_reply);
        if (connectionsInUse().value(server) >= s_connectionsPerServer)
            return;
        if (serversBeingConnected().contains(server)) {
            abandon(QStringLiteral("the host %1 could not be reached in %2 s")
                        .arg(m_reply->url().adjusted(QUrl::RemoveUserInfo).authority())
                        .arg(s_progressWindowMs / 1000));
            return;
        }
        m_failedUnprocessed = true;
        abandon(QStringLiteral("the request was not sent in %1 s").arg(s_progressWindowMs / 1000));
        return;
    }
    // A page that is dropped arrives too.
    const qint64 arrived = m_received + m_drained;
    if (arrived - m_arrivedAtLastCheck < s_minimumBytesPerWindow) {
        giveUp(QStringLiteral("less than %1 bytes arrived in %2 s")
                   .arg(s_minimumBytesPerWindow)
                   .arg(s_progressWindowMs / 1000));
        return;
    }
    m_arrivedAtLastCheck = arrived;
}

void BodyTransfer::giveUp(const QString &reason)
{
    if (!m_failure.isEmpty())
        return;
    qWarning().noquote() << "Giving up the download of" << url().toDisplayString() << ":" << reason;
    abandon(reason);
}

void BodyTransfer::abandon(const QString &reason)
{
    stop(reason);
    // Not from inside the reply's own signal: its end would run the rest of the recipe there.
    if (m_reply)
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void BodyTransfer::stop(const QString &reason)
{
    m_failure = reason;
    m_progressCheck.stop();
    discard();
}

void BodyTransfer::discard()
{
    m_body.clear();
    m_file.close();
    m_scratchFile = ScratchFile();
}

} // namespace Launcher::Internal
