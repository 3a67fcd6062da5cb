/*
 * Declares the reader's interface: a reader either opens a named file in the given mode or uses a
 * device the caller passes, and keeps all its state in a private object behind d. Entries come
 * back as FileInfo records, as a whole list, as a count, or one at a time by index. fileData
 * returns one entry's bytes by its name, and status() returns a Status value.
 */
#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <memory>

class ZipReaderPrivate;

// Reads a PKZIP archive from any random-access device: lists its entries,
// returns the bytes of one entry and extracts the whole archive into a folder.
class ZipReader
{
public:
    struct FileInfo
    {
        QString entryPath;
        // The constructor zeroes these one-bit type flags because, unlike the fields below, they
        // have no default member initializers.
        uint isDirectory : 1;
        uint isRegularFile : 1;
        uint isSymbolicLink : 1;
        QFileDevice::Permissions entryPermissions;
        uint crc = 0;
        qint64 uncompressedSize = 0;
        QDateTime modified;

        FileInfo()
            : isDirectory(0)
            , isRegularFile(0)
            , isSymbolicLink(0)
        {
        }
    };

    enum Status { Ok, ReadFailed, OpenFailed, PermissionDenied, OtherError };

    ZipReader(const QString &fileName, QIODevice::OpenMode mode = QIODevice::ReadOnly);
    explicit ZipReader(QIODevice *device);
    ~ZipReader();

    // Copying is deleted because one reader alone owns its private state through a unique_ptr.
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    QIODevice *device() const;
    bool isReadable() const;
    bool exists() const;

    QList<FileInfo> fileInfoList() const;
    int count() const;
    FileInfo entryInfoAt(int index) const;

    QByteArray fileData(const QString &fileName) const;
    bool extractAll(const QString &destinationDir) const;

    Status status() const;
    void close();

private:
    std::unique_ptr<ZipReaderPrivate> d;
};
