/*
 * Declares the writer that builds a PKZIP archive on a named file or on a caller's device. A
 * CompressionPolicy picks deflate or store for each entry, and the creation permissions are
 * stamped on entries as they are added. Files, directories and symbolic links go in one at a time,
 * and close finishes the archive. status() is Ok until a failure is recorded, and afterwards it
 * holds the latest failure.
 */
#pragma once

#include <QFileDevice>
#include <QString>

#include <memory>

class ZipWriterPrivate;

// Writes a PKZIP archive onto a device: entries go out as they are added, the
// central directory when the writer is closed.
class ZipWriter
{
public:
    enum Status { Ok, WriteFailed, OpenFailed, PermissionDenied, OtherError };
    enum CompressionPolicy { AlwaysDeflate, StoreOnly, Automatic };

    // The default mode truncates an existing file, so a named archive starts empty.
    ZipWriter(const QString &fileName,
              QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate);
    explicit ZipWriter(QIODevice *device);
    ~ZipWriter();

    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    QIODevice *device() const;
    bool isWritable() const;
    bool exists() const;
    Status status() const;

    void setCompressionPolicy(CompressionPolicy policy);
    CompressionPolicy compressionPolicy() const;

    void setCreationPermissions(QFileDevice::Permissions permissions);
    QFileDevice::Permissions creationPermissions() const;

    void addFile(const QString &fileName, const QByteArray &data);
    void addFile(const QString &fileName, QIODevice *device);
    void addDirectory(const QString &dirName);
    void addSymLink(const QString &fileName, const QString &destination);

    void close();

private:
    std::unique_ptr<ZipWriterPrivate> d;
};
