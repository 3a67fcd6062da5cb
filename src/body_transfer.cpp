#include "body_transfer.h"

#include "asset_helpers.h"
#include "asset_paths.h"
#include "tasking/networkquery.h"

#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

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

QString partFileName()
{
    return QStringLiteral(".part-%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// After a redirect Qt 6.4 may keep the first response's headers and add the final one's to them
// ("0, 13"): the last length is the body's.
std::optional<qint64> announcedLength(const QNetworkReply &reply)
{
    const QByteArray lengths = reply.rawHeader("Content-Length");
    bool valid = false;
    const qint64 length = lengths.mid(lengths.lastIndexOf(',') + 1).trimmed().toLongLong(&valid);
    return valid ? std::optional<qint64>(length) : std::nullopt;
}

// Why a reply that the query counts as failed failed.
QString reasonOf(const QNetworkReply *reply)
{
    if (!reply)
        return QStringLiteral("the request was not sent");
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    // The query refuses a body shorter than its announced length, which Qt may take for a
    // complete one.
    return QStringLiteral("the body ended before its Content-Length of %1 bytes")
        .arg(announcedLength(*reply).value_or(-1));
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
    , m_base(base)
{
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::UserVerifiedRedirectPolicy);
    query.setNetworkRequest(m_request);
    m_progressCheck.setInterval(s_progressWindowMs);
    connect(&m_progressCheck, &QTimer::timeout, this, &BodyTransfer::checkProgress);
    connect(&query, &NetworkQuery::started, this, [this, &query] { attach(query.networkReply()); });
}

BodyTransfer::~BodyTransfer()
{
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
    if (result == DoneWith::Success && m_failure.isEmpty())
        takeAvailable();
    if (result == DoneWith::Success && m_failure.isEmpty()) {
        m_file.close();
        return DoneWith::Success;
    }
    if (m_failure.isEmpty()) {
        const QNetworkReply *reply = static_cast<const NetworkQuery *>(parent())->networkReply();
        m_failure = reasonOf(reply);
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
    connect(reply, &QNetworkReply::redirected, this, &BodyTransfer::followIfBelowBase);
    connect(reply, &QNetworkReply::errorOccurred, this, &BodyTransfer::endAfterError);
    connect(reply, &QNetworkReply::requestSent, this, [this] { m_sent = true; });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { m_sent = true; });
    m_progressCheck.start();
}

void BodyTransfer::takeAvailable()
{
    while (m_reply && m_failure.isEmpty()) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        if (m_maxSize >= 0 && m_received + available > m_maxSize) {
            giveUp(QStringLiteral("it is larger than %1 bytes").arg(m_maxSize));
            return;
        }
        // The network layer cuts a body at its length, except where the server also sends it
        // in chunks; a decoded body comes without a length.
        const std::optional<qint64> length = announcedLength(*m_reply);
        if (length && m_received + available > *length) {
            giveUp(QStringLiteral("it is longer than its Content-Length of %1 bytes").arg(*length));
            return;
        }
        if (!(m_file.isOpen() ? writeToFile(available) : appendToBody(available)))
            return;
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

void BodyTransfer::followIfBelowBase(const QUrl &target)
{
    if (isUnder(target, m_base)) {
        emit m_reply->redirectAllowed();
        return;
    }
    giveUp(QStringLiteral("it was redirected to %1, which lies outside %2")
               .arg(target.toDisplayString(), m_base.toDisplayString()));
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
    // GOAWAY, the socket is still open) without sending it and without an error.
    if (!m_sent) {
        m_failedUnprocessed = true;
        abandon(QStringLiteral("the request was not sent in %1 s").arg(s_progressWindowMs / 1000));
        return;
    }
    if (m_received - m_receivedAtLastCheck < s_minimumBytesPerWindow) {
        giveUp(QStringLiteral("less than %1 bytes arrived in %2 s")
                   .arg(s_minimumBytesPerWindow)
                   .arg(s_progressWindowMs / 1000));
        return;
    }
    m_receivedAtLastCheck = m_received;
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
