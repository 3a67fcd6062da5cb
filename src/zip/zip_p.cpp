/*
 * Holds the format helpers that the reader and writer share: little-endian access to raw
 * central-directory records, decoding stored names, and checking that entry paths and link targets
 * stay below the destination. It also converts Unix mode bits to Qt permissions and back, derives
 * permissions from DOS attributes, and packs DOS dates. QZipPrivate deletes the archive device
 * only when it owns it and keeps the parsed entry headers. fillFileInfo turns one header into a
 * FileInfo by the host system in the high byte of the version-made-by field.
 */
#include "zip_p.h"

#include "linkresolver_p.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

using namespace Zip::Internal;
using namespace Zip::Internal::Layout;

namespace {
struct ModeBit
{
    quint32 bit;
    QFileDevice::Permissions permissions;
};

// Both conversions walk this table, so bits outside these nine are dropped, and 0644 gives owner
// read and write with group and other read, then turns back into 0644; an owner bit sets both the
// Owner and User flags, and either flag sets it back.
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
// An entry is a directory only when, of the bits in this mask, DosDirectory alone is set.
constexpr quint32 DosDirectoryMask = 0x90;

// Everyone may read, and everyone may write unless DosReadOnly is set; execute goes to directories
// alone, so a read-only file gets read for all and nothing else.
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

// Code page 437 above ASCII: the format's encoding for names without the UTF-8 flag.
const char16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A name without the UTF-8 flag, in the local encoding where its bytes are
// valid there; else in code page 437, whose every byte is a character of its
// own, so that distinct names never collapse into replacement characters.
QString decodeLegacyName(const QByteArray &raw)
{
    // Exact: a sequence cut off at the end is an error, not left for more
    // input, and a leading byte order mark is a character, not dropped.
    QStringDecoder local(QStringConverter::System, QStringConverter::Flag::Stateless
                                                       | QStringConverter::Flag::ConvertInitialBom);
    QString name = local(raw);
    // Any byte the local encoding rejects sends the whole name to the fallback, not just the bad
    // part.
    if (!local.hasError())
        return name;
    // One character per byte, so the name has as many characters as bytes; ASCII maps to itself,
    // and byte 0x81, for example, takes the table's entry 1.
    name.resize(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const uchar byte = uchar(raw.at(i));
        name[i] = byte < 0x80 ? QChar(byte) : QChar(cp437High[byte - 0x80]);
    }
    return name;
}

bool leadsAboveItsStart(const QString &cleanedPath)
{
    // Expects a cleaned path, where '..' can only lead: "a/../.." cleans to ".." and is caught,
    // while "a/../b" cleans to "b"; an absolute path is refused too, as it ignores the
    // destination.
    return cleanedPath == QLatin1String("..") || cleanedPath.startsWith(QLatin1String("../"))
           || QDir::isAbsolutePath(cleanedPath);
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

QString pathBelowDestination(const QString &entryPath, bool isDirectory, const char **refusal)
{
    // The file system would cut the name at the NUL, past every check made here.
    if (entryPath.contains(QChar(0))) {
        *refusal = "holds a NUL character";
        return {};
    }
    // Resolved without the destination, so that a name which leaves it and
    // comes back by its name does not depend on what the folder is called.
    const QString cleaned = QDir::cleanPath(entryPath);
    if (leadsAboveItsStart(cleaned)) {
        *refusal = "lies outside the destination folder";
        return {};
    }
    // For example, "a/./b/../c" gives "a/c", while "sub/.." cleans to ".", the folder itself,
    // which only a directory may be.
    if (!cleaned.isEmpty() && cleaned != QLatin1String("."))
        return cleaned;
    if (!isDirectory) {
        *refusal = "names the destination folder itself";
        return {};
    }
    // Empty but not null, so the caller can tell the folder itself from a refusal, which returns a
    // null string.
    return QStringLiteral("");
}

const char *linkTargetRefusal(const QString &folderBelowDestination, const QByteArray &target)
{
    if (target.isEmpty())
        return "has no usable target";
    // The system's limit, its terminating NUL included.
    if (target.size() >= MaxLinkTargetSize)
        return "has a target of 4096 bytes or more, longer than a link can hold";
    if (target.contains('\0'))
        return "has a target holding a NUL character";
    const QString decoded = QFile::decodeName(target);
    // Decoded as the file system will read it and joined onto the link's folder before cleaning:
    // from "a", "../x" cleans to "x" and passes, while at the top "../x" stays as it is and is
    // refused.
    if (QDir::isAbsolutePath(decoded)
        || leadsAboveItsStart(QDir::cleanPath(
            folderBelowDestination.isEmpty() ? decoded : folderBelowDestination + u'/' + decoded)))
        return "points outside the destination folder";
    return nullptr;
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
            // A line such as "Umask:\t0022" leaves "0022" after the label, read in octal as 18,
            // whose bits give WriteGroup and WriteOther; any other line fails to parse and is
            // skipped.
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
    // The date is the high half, with years from the format's base in seven bits from bit 9, then
    // the month in four and the day in five; the time holds hours from bit 11, minutes in six and
    // halved seconds in five, so a seconds field of 29 gives 58.
    const quint32 time = dosDateTime & 0xFFFF;
    const quint32 date = dosDateTime >> 16;
    const QDate day(int(date >> 9) + 1980, int((date >> 5) & 0x0F), int(date & 0x1F));
    const QTime clock(int(time >> 11), int((time >> 5) & 0x3F), int(time & 0x1F) * 2);
    // All-zero bits give month and day 0, which QDate rejects, so the 0 that encodeDosDateTime
    // writes for an invalid clock comes back invalid.
    return QDateTime(day, clock, Qt::LocalTime);
}

void encodeDosDateTime(const QDateTime &dateTime, uchar *destination)
{
    if (!dateTime.isValid()) {
        writeLE32(destination, 0);
        return;
    }
    // The format counts years from 1980 in seven bits: a clock outside that span is held at its
    // nearest end rather than shifted into another date.
    static const QDateTime earliest(QDate(1980, 1, 1), QTime(0, 0), Qt::LocalTime);
    static const QDateTime latest(QDate(2107, 12, 31), QTime(23, 59, 58), Qt::LocalTime);
    // Clamped in local time, the zone decodeDosDateTime assumes; seconds are halved and an odd
    // second rounds down, so 13:45:31 comes back as 13:45:30.
    const QDateTime local = qBound(earliest, dateTime.toLocalTime(), latest);
    const QDate date = local.date();
    const QTime time = local.time();
    writeLE16(destination, quint16(time.hour() << 11 | time.minute() << 5 | time.second() >> 1));
    writeLE16(destination + 2, quint16((date.year() - 1980) << 9 | date.month() << 5 | date.day()));
}

quint16 EntryHeader::field16(int offset) const
{
    // Precondition: offset plus two bytes, or four in field32 and setField32, lies within
    // centralBytes.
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
                                                          : decodeLegacyName(rawName);
    path = QDir::fromNativeSeparators(path);
    qsizetype first = 0;
    // Every leading '.' and '/' goes, so "./a", "../a" and "/a" all give "a"; trailing slashes go
    // too, so "dir/" gives "dir".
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
        // A Unix mode sits in the upper 16 bits of the external attributes: 0x41ED0000 gives mode
        // 040755, a directory with rwxr-xr-x; any type other than directory or link counts as a
        // regular file.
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
        // Such an entry comes back without the path, checksum, size or time from its header.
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
    // This comes after the slash check, so a directory marked only by its name still gets execute
    // bits.
    if (dosHost)
        info.entryPermissions = dosPermissions(attributes, info.isDirectory);

    info.entryPath = header.entryPath();
    info.crc = header.field32(CentralCrc);
    info.uncompressedSize = header.field32(CentralUncompressedSize);
    info.modified = decodeDosDateTime(header.field32(CentralDosTime));
    return info;
}
