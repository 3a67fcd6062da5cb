#include "zip_p.h"

#include <QDir>
#include <QFile>
#include <QIODevice>

using namespace Zip::Internal;
using namespace Zip::Internal::Layout;

namespace {
struct ModeBit
{
    quint32 bit;
    QFileDevice::Permissions permissions;
};

const ModeBit modeBits[] = {
    {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser},
    {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
    {0100, QFileDevice::ExeOwner | QFileDevice::ExeUser},
    {0040, QFileDevice::ReadGroup},
    {0020, QFileDevice::WriteGroup},
    {0010, QFileDevice::ExeGroup},
    {0004, QFileDevice::ReadOther},
    {0002, QFileDevice::WriteOther},
    {0001, QFileDevice::ExeOther},
};

enum HostSystem : quint8 { HostMsDos = 0, HostUnix = 3, HostOs2 = 6, HostNtfs = 11, HostVfat = 14 };

constexpr quint32 DosReadOnly = 0x01;
constexpr quint32 DosDirectory = 0x10;
constexpr quint32 DosDirectoryMask = 0x90;

QFileDevice::Permissions dosPermissions(quint32 attributes, bool isDirectory)
{
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::ReadUser
                                           | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!(attributes & DosReadOnly))
        permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup
                       | QFileDevice::WriteOther;
    if (isDirectory)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup
                       | QFileDevice::ExeOther;
    return permissions;
}
} // namespace

namespace Zip::Internal {

QByteArray printableName(const QString &name)
{
    return name.toUtf8().replace('\0', "\\0");
}

bool writeAll(QIODevice *device, const char *bytes, qint64 size)
{
    while (size > 0) {
        const qint64 written = device->write(bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

QFileDevice::Permissions permissionsFromMode(quint32 mode)
{
    QFileDevice::Permissions permissions;
    for (const ModeBit &entry : modeBits) {
        if (mode & entry.bit)
            permissions |= entry.permissions;
    }
    return permissions;
}

quint32 modeFromPermissions(QFileDevice::Permissions permissions)
{
    quint32 mode = 0;
    for (const ModeBit &entry : modeBits) {
        if (permissions & entry.permissions)
            mode |= entry.bit;
    }
    return mode;
}

QFileDevice::Permissions umaskPermissions()
{
    // Setting the mask to read it would change it for every thread meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            bool ok = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return permissionsFromMode(mask);
        }
    }
    // Without it (no such file, a kernel before 4.7): the usual mask.
    return permissionsFromMode(022);
}

QDateTime decodeDosDateTime(quint32 dosDateTime)
{
    const quint32 time = dosDateTime & 0xFFFF;
    const quint32 date = dosDateTime >> 16;
    const QDate day(int(date >> 9) + 1980, int((date >> 5) & 0x0F), int(date & 0x1F));
    const QTime clock(int(time >> 11), int((time >> 5) & 0x3F), int(time & 0x1F) * 2);
    return QDateTime(day, clock, Qt::LocalTime);
}

void encodeDosDateTime(const QDateTime &dateTime, uchar *destination)
{
    if (!dateTime.isValid()) {
        writeLE32(destination, 0);
        return;
    }
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    writeLE16(destination, quint16(time.hour() << 11 | time.minute() << 5 | time.second() >> 1));
    writeLE16(destination + 2, quint16((date.year() - 1980) << 9 | date.month() << 5 | date.day()));
}

quint16 EntryHeader::field16(int offset) const
{
    return readLE16(reinterpret_cast<const uchar *>(centralBytes.constData()) + offset);
}

quint32 EntryHeader::field32(int offset) const
{
    return readLE32(reinterpret_cast<const uchar *>(centralBytes.constData()) + offset);
}

void EntryHeader::setField16(int offset, quint16 value)
{
    writeLE16(reinterpret_cast<uchar *>(centralBytes.data()) + offset, value);
}

void EntryHeader::setField32(int offset, quint32 value)
{
    writeLE32(reinterpret_cast<uchar *>(centralBytes.data()) + offset, value);
}

QString EntryHeader::entryPath() const
{
    QString path = (field16(CentralFlags) & FlagUtf8Name) ? QString::fromUtf8(rawName)
                                                          : QString::fromLocal8Bit(rawName);
    path = QDir::fromNativeSeparators(path);
    qsizetype first = 0;
    while (first < path.size() && (path.at(first) == u'.' || path.at(first) == u'/'))
        ++first;
    qsizetype end = path.size();
    while (end > first && path.at(end - 1) == u'/')
        --end;
    return path.mid(first, end - first);
}

} // namespace Zip::Internal

QZipPrivate::QZipPrivate(QIODevice *archiveDevice, bool ownsDevice)
    : device(archiveDevice)
    , deviceOwned(ownsDevice)
{
}

QZipPrivate::~QZipPrivate()
{
    if (deviceOwned)
        delete device;
}

bool QZipPrivate::hasDosAttributes(int index) const
{
    switch (entryHeaders.at(index).field16(CentralVersionMadeBy) >> 8) {
    case HostMsDos:
    case HostOs2:
    case HostNtfs:
    case HostVfat:
        return true;
    default:
        return false;
    }
}

ZipReader::FileInfo QZipPrivate::fillFileInfo(int index) const
{
    const EntryHeader &header = entryHeaders.at(index);
    const quint8 host = quint8(header.field16(CentralVersionMadeBy) >> 8);
    const quint32 attributes = header.field32(CentralExternalAttributes);
    const bool dosHost = hasDosAttributes(index);

    ZipReader::FileInfo info;
    if (host == HostUnix) {
        const quint32 mode = attributes >> 16;
        const quint32 type = mode & UnixTypeMask;
        info.isDirectory = type == UnixDirectory;
        info.isSymbolicLink = type == UnixSymLink;
        info.isRegularFile = !info.isDirectory && !info.isSymbolicLink;
        info.entryPermissions = permissionsFromMode(mode);
    } else if (dosHost) {
        info.isDirectory = (attributes & DosDirectoryMask) == DosDirectory;
        info.isRegularFile = !info.isDirectory;
    } else {
        qWarning("QZip: Zip entry format at %d is not supported.", index);
        return info;
    }

    // Some tools record directories with file attributes (or none); the
    // trailing slash of the stored name is what marks them.
    if (header.rawName.endsWith('/')) {
        info.isDirectory = 1;
        info.isRegularFile = 0;
        info.isSymbolicLink = 0;
    }
    if (dosHost)
        info.entryPermissions = dosPermissions(attributes, info.isDirectory);

    info.entryPath = header.entryPath();
    info.crc = header.field32(CentralCrc);
    info.uncompressedSize = header.field32(CentralUncompressedSize);
    info.modified = decodeDosDateTime(header.field32(CentralDosTime));
    return info;
}
