#pragma once

// Builds archives byte by byte, so tests can give the reader exactly the
// damaged or unusual records they are about; and what the zip tests share.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <zlib.h>

namespace ZipFixture {

// Every warning a test provokes must be announced with ignoreMessage.
inline void failOnUnannouncedWarnings()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// The mode bits as stored, without following a link; QFile::permissions
// mixes in what the caller may do.
inline uint modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

inline void putLE16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

inline void putLE32(QByteArray &out, quint32 value)
{
    putLE16(out, value & 0xFFFF);
    putLE16(out, value >> 16);
}

inline quint32 crcOf(const QByteArray &data)
{
    return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()),
                         uInt(data.size())));
}

inline QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream = {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

struct Entry
{
    QByteArray name;
    QByteArray payload; // the bytes as they sit in the archive
    quint16 method = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    quint16 versionMadeBy = 0x0314; // Unix
    quint16 versionNeeded = 20;
    quint16 flags = 0;
    quint32 attributes = 0100644u << 16;
    // Hostile layouts: a local header whose name differs from the record's,
    // or no local header of its own but that of an earlier entry.
    QByteArray localName;
    int sharesLocalHeaderOf = -1;

    static Entry stored(const QByteArray &name, const QByteArray &data)
    {
        Entry e;
        e.name = name;
        e.payload = data;
        e.crc = crcOf(data);
        e.compressedSize = e.uncompressedSize = quint32(data.size());
        return e;
    }

    static Entry deflated(const QByteArray &name, const QByteArray &data)
    {
        Entry e = stored(name, data);
        e.method = 8;
        e.payload = rawDeflate(data);
        e.compressedSize = quint32(e.payload.size());
        return e;
    }

    static Entry directory(const QByteArray &name, quint32 mode = 040755)
    {
        Entry e = stored(name, {});
        e.attributes = mode << 16;
        return e;
    }

    static Entry symlink(const QByteArray &name, const QByteArray &target)
    {
        Entry e = stored(name, target);
        e.attributes = 0120777u << 16;
        return e;
    }
};

inline void putCommonFields(QByteArray &out, const Entry &e)
{
    putLE16(out, e.flags);
    putLE16(out, e.method);
    putLE32(out, 0x58210000); // a fixed DOS time and date (2024-01-01 00:00)
    putLE32(out, e.crc);
    putLE32(out, e.compressedSize);
    putLE32(out, e.uncompressedSize);
    putLE16(out, quint32(e.name.size()));
    putLE16(out, 0);
}

inline QByteArray centralRecord(const Entry &e, quint32 localOffset)
{
    QByteArray out;
    putLE32(out, 0x02014b50);
    putLE16(out, e.versionMadeBy);
    putLE16(out, e.versionNeeded);
    putCommonFields(out, e);
    putLE16(out, 0); // comment length
    putLE16(out, 0); // disk
    putLE16(out, 0); // internal attributes
    putLE32(out, e.attributes);
    putLE32(out, localOffset);
    return out + e.name;
}

inline QByteArray endRecord(int entries, quint32 directorySize, quint32 directoryOffset,
                            const QByteArray &comment)
{
    QByteArray out;
    putLE32(out, 0x06054b50);
    putLE32(out, 0);
    putLE16(out, quint32(entries));
    putLE16(out, quint32(entries));
    putLE32(out, directorySize);
    putLE32(out, directoryOffset);
    putLE16(out, quint32(comment.size()));
    return out + comment;
}

inline QByteArray archive(const QList<Entry> &entries, const QByteArray &comment = {})
{
    QByteArray out;
    QList<quint32> offsets;
    for (const Entry &e : entries) {
        if (e.sharesLocalHeaderOf >= 0) {
            offsets.append(offsets.at(e.sharesLocalHeaderOf));
            continue;
        }
        offsets.append(quint32(out.size()));
        Entry local = e;
        if (!e.localName.isNull())
            local.name = e.localName;
        putLE32(out, 0x04034b50);
        putLE16(out, e.versionNeeded);
        putCommonFields(out, local);
        out += local.name + e.payload;
    }
    const quint32 directoryOffset = quint32(out.size());
    for (int i = 0; i < entries.size(); ++i)
        out += centralRecord(entries.at(i), offsets.at(i));
    return out
           + endRecord(int(entries.size()), quint32(out.size()) - directoryOffset, directoryOffset,
                       comment);
}

} // namespace ZipFixture
