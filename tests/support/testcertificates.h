#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// A certificate authority made at test time with openssl, and a server certificate it signed
// for 127.0.0.1 and localhost. Keys and certificates stay in the caller's folder; nothing
// reaches the system's certificate store.
class TestCertificates
{
public:
    // Makes the CA and the server certificate in folder; false, after a warning with openssl's
    // output, when openssl is missing or fails.
    bool create(const QString &folder);

    // Empty before create().
    QString caCertificatePath() const;
    QString serverCertificatePath() const;
    QString serverKeyPath() const;
    QSslCertificate caCertificate() const;

private:
    QString filePath(const QString &name) const;
    bool runOpenssl(const QStringList &arguments) const;

    QString m_folder;
};

// While it lives, the TLS connections of this process also trust one CA, beside the system's
// store: it adds the CA to the default SSL configuration, which every request made meanwhile
// takes, and puts back the configuration it found when it goes.
class ScopedCaTrust
{
public:
    explicit ScopedCaTrust(const QSslCertificate &ca);
    ~ScopedCaTrust();

    ScopedCaTrust(const ScopedCaTrust &) = delete;
    ScopedCaTrust &operator=(const ScopedCaTrust &) = delete;

private:
    QSslConfiguration m_previous;
};
