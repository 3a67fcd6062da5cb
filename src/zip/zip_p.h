#pragma once

// Format helpers and private state shared by ZipReader and ZipWriter.

#include "zipreader.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QList>

class QIODevice;

namespace Zip::Internal {

namespace Layout {
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndOfDirectorySignature = 0x06054b50;

constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndOfDirectorySize = 22;

// Offsets inside a CentralHeader.
constexpr int CentralVersionMadeBy = 4;
constexpr int CentralVersionNeeded = 6;
constexpr int CentralFlags = 8;
constexpr int CentralMethod = 10;
constexpr int CentralDosTime = 12;
constexpr int CentralCrc = 16;
constexpr int CentralCompressedSize = 20;
constexpr int CentralUncompressedSize = 24;
constexpr int CentralNameLength = 28;
constexpr int CentralExtraLength = 30;
constexpr int CentralCommentLength = 32;
constexpr int CentralExternalAttributes = 38;
constexpr int CentralLocalHeaderOffset = 42;

// Offsets inside a LocalHeader.
constexpr int LocalMethod = 8;
constexpr int LocalNameLength = 26;
constexpr int LocalExtraLength = 28;

// Offsets inside the EndOfDirectory record.
constexpr int EndEntriesOnDisk = 8;
constexpr int EndTotalEntries = 10;
constexpr int EndDirectorySize = 12;
constexpr int EndDirectoryOffset = 16;
constexpr int EndCommentLength = 20;

constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagUtf8Name = 0x0800;

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;

constexpr quint16 HighestVersionNeeded = 20;
constexpr quint16 VersionMadeByUnix = 0x0300;

constexpr quint32 UnixTypeMask = 0xF000;
constexpr quint32 UnixDirectory = 0x4000;
constexpr quint32 UnixRegularFile = 0x8000;
constexpr quint32 UnixSymLink = 0xA000;

// Counts, sizes and offsets at the top of their fields are Zip64's marks:
// the true values stand in Zip64 records, which an end locator points to.
constexpr quint16 Zip64EntriesMark = 0xFFFF;
constexpr quint32 Zip64FieldMark = 0xFFFFFFFF;
constexpr quint32 Zip64EndLocatorSignature = 0x07064b50;
constexpr int Zip64EndLocatorSize = 20;

constexpr quint32 MaxEntries = Zip64EntriesMark - 1;
constexpr qint64 MaxFieldValue = 0xFFFFFFFF;
} // namespace Layout

inline quint16 readLE16(const uchar *data)
{
    return quint16(data[0] | (data[1] << 8));
}

inline quint32 readLE32(const uchar *data)
{
    return quint32(data[0]) | (quint32(data[1]) << 8) | (quint32(data[2]) << 16)
           | (quint32(data[3]) << 24);
}

inline void writeLE16(uchar *data, quint16 value)
{
    data[0] = uchar(value);
    data[1] = uchar(value >> 8);
}

inline void writeLE32(uchar *data, quint32 value)
{
    data[0] = uchar(value);
    data[1] = uchar(value >> 8);
    data[2] = uchar(value >> 16);
    data[3] = uchar(value >> 24);
}

inline void copyLE16(uchar *destination, const uchar *source)
{
    writeLE16(destination, readLE16(source));
}

inline void copyLE32(uchar *destination, const uchar *source)
{
    writeLE32(destination, readLE32(source));
}

// A name for a warning in UTF-8, with a NUL shown as "\0" instead of ending it.
QByteArray printableName(const QString &name);

// Writes all the bytes; a short write (a disk filling up) is retried, so that
// a failure comes with its reason in the device's error string.
bool writeAll(QIODevice *device, const char *bytes, qint64 size);

// Where extraction puts an entry: its path below the destination folder with
// '.' and '..' resolved, "" for the folder itself; or a null string, with why
// the entry is refused (to follow "Entry <name> "). Only a directory may be
// the folder itself. The writer refuses by the same rules.
QString pathBelowDestination(const QString &entryPath, bool isDirectory, const char **refusal);
// Why a link in that folder below the destination, with that target, is
// refused (to follow "Symbolic link <name> "), or null. Where it leads
// through other links is known only once all of them exist.
const char *linkTargetRefusal(const QString &folderBelowDestination, const QByteArray &target);

QFileDevice::Permissions permissionsFromMode(quint32 mode);
quint32 modeFromPermissions(QFileDevice::Permissions permissions);
// The permissions the process's umask takes from what it makes.
QFileDevice::Permissions umaskPermissions();
QDateTime decodeDosDateTime(quint32 dosDateTime);
void encodeDosDateTime(const QDateTime &dateTime, uchar *destination);

// One central-directory record, kept as raw bytes and decoded on demand.
struct EntryHeader
{
    QByteArray centralBytes;
    QByteArray rawName;
    QByteArray rawExtra;
    QByteArray rawComment;

    quint16 field16(int offset) const;
    quint32 field32(int offset) const;
    void setField16(int offset, quint16 value);
    void setField32(int offset, quint32 value);
    QString entryPath() const;
};

// The reader and writer map a file that failed to open alike, apart from the
// direction of a failed transfer.
template<typename Archive>
typename Archive::Status statusOfFailedOpen(QFileDevice::FileError error,
                                            QFileDevice::FileError transferError,
                                            typename Archive::Status transferFailed)
{
    if (error == transferError)
        return transferFailed;
    switch (error) {
    case QFileDevice::OpenError:
        return Archive::OpenFailed;
    case QFileDevice::PermissionsError:
        return Archive::PermissionDenied;
    default:
        return Archive::OtherError;
    }
}

} // namespace Zip::Internal

class QZipPrivate
{
public:
    QZipPrivate(QIODevice *device, bool ownsDevice);
    virtual ~QZipPrivate();

    QZipPrivate(const QZipPrivate &) = delete;
    QZipPrivate &operator=(const QZipPrivate &) = delete;

    ZipReader::FileInfo fillFileInfo(int index) const;
    // Made by a DOS-family host, whose attributes say only what is denied.
    bool hasDosAttributes(int index) const;

    QIODevice *device;
    bool deviceOwned;
    bool needsScan = true;
    QList<Zip::Internal::EntryHeader> entryHeaders;
    QByteArray archiveComment;
    quint32 start_of_directory = 0;
};
