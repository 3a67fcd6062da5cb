/*
 * Makes a throwaway certificate chain with openssl and lets a test trust its CA for a scope.
 * create() stores the folder first, because every path getter derives from it, writes the server's
 * extension file and then runs openssl three times, stopping at the first failing run.
 * ScopedCaTrust swaps the process-wide default SSL configuration for a copy that adds the CA, and
 * its destructor puts the saved copy back, so the lifetimes of several such objects must nest for
 * each to restore the right state.
 */
#include "testcertificates.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace {

const QString opensslProgram = QStringLiteral("openssl");
// Each openssl run gets 30 seconds; one still going then counts as failed.
constexpr int opensslTimeoutMs = 30000;
// Long enough for any test run, short enough that a leaked key is worth nothing.
const QString validDays = QStringLiteral("2");
// Shared by the CA and the server request: a fresh P-256 elliptic-curve key, written without a
// passphrase (-nodes).
const QStringList ellipticKey = {
    QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
    QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
const QString serverExtensions = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                                "basicConstraints=CA:FALSE\n"
                                                "keyUsage=critical,digitalSignature\n"
                                                "extendedKeyUsage=serverAuth\n");

} // namespace

bool TestCertificates::create(const QString &folder)
{
    // Set first: every path below, the getters included, is built from m_folder, and after a
    // failure they still point into this folder.
    m_folder = folder;
    const QString caKey = filePath(QStringLiteral("ca.key"));
    const QString request = filePath(QStringLiteral("server.csr"));
    const QString extensions = filePath(QStringLiteral("server.ext"));
    // The signing step takes these extensions through -extfile, so the file must exist before any
    // openssl run.
    QFile extensionsFile(extensions);
    if (!extensionsFile.open(QIODevice::WriteOnly)
        || extensionsFile.write(serverExtensions.toUtf8()) < 0) {
        qWarning() << "TestCertificates cannot write" << extensions << extensionsFile.errorString();
        return false;
    }
    extensionsFile.close();
    // A random 64-bit serial as 0x and 16 zero-padded hex digits, e.g. 255 gives
    // "0x00000000000000ff".
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64(), 16,
                                                      16, QLatin1Char('0'));
    return runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ellipticKey
                      + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"),
                                    caCertificatePath(), QStringLiteral("-days"), validDays,
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Launcher test CA"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
           && runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ellipticKey
                         + QStringList{QStringLiteral("-keyout"), serverKeyPath(),
                                       QStringLiteral("-out"), request, QStringLiteral("-subj"),
                                       QStringLiteral("/CN=127.0.0.1")})
           && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                          request, QStringLiteral("-CA"), caCertificatePath(),
                          QStringLiteral("-CAkey"), caKey, QStringLiteral("-set_serial"), serial,
                          QStringLiteral("-days"), validDays, QStringLiteral("-extfile"),
                          extensions, QStringLiteral("-out"), serverCertificatePath()});
}

QString TestCertificates::caCertificatePath() const
{
    return filePath(QStringLiteral("ca.pem"));
}

QString TestCertificates::serverCertificatePath() const
{
    return filePath(QStringLiteral("server.pem"));
}

QString TestCertificates::serverKeyPath() const
{
    return filePath(QStringLiteral("server.key"));
}

QSslCertificate TestCertificates::caCertificate() const
{
    // fromPath reads every PEM certificate in the file and the CA is the first; value(0) gives a
    // null certificate when none was read, e.g. before create().
    return QSslCertificate::fromPath(caCertificatePath()).value(0);
}

QString TestCertificates::filePath(const QString &name) const
{
    // With no folder yet, each getter returns an empty path rather than one relative to the
    // working folder.
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(name);
}

bool TestCertificates::runOpenssl(const QStringList &arguments) const
{
    QProcess openssl;
    // Merged channels put openssl's errors in the same buffer as its output, so the warning below
    // shows both.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(opensslProgram, arguments);
    // A start failure such as a missing openssl, the timeout, a crash or a nonzero exit all return
    // false.
    if (openssl.waitForFinished(opensslTimeoutMs) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0) {
        return true;
    }
    qWarning().noquote() << "TestCertificates: openssl" << arguments.first()
                         << "failed:" << openssl.errorString() << openssl.readAll();
    return false;
}

ScopedCaTrust::ScopedCaTrust(const QSslCertificate &ca)
    : m_previous(QSslConfiguration::defaultConfiguration())
{
    // A copy is changed and installed; m_previous stays as found for the destructor.
    QSslConfiguration trusting = m_previous;
    // The default configuration loads the system's certificates on demand, which adding one
    // turns off: they are added here instead.
    if (trusting.caCertificates().isEmpty())
        trusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
    // Adds to the list the copy already holds, so a CA trusted by an outer ScopedCaTrust stays
    // trusted as well.
    trusting.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

ScopedCaTrust::~ScopedCaTrust()
{
    // Restores the whole configuration saved at construction, undoing any change made to the
    // default while this object lived.
    QSslConfiguration::setDefaultConfiguration(m_previous);
}
