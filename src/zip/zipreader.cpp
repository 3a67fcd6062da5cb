/*
 * Reads a zip archive from a device. scanFiles finds the end record, refuses Zip64 archives, and
 * loads the central directory records into entryHeaders; it marks the directory complete only when
 * those records exactly fill the space the end record gives them. readEntryData streams an entry's
 * data on demand: it checks the local header against its central record, copies stored data or
 * inflates deflated data through reusable chunk buffers, and verifies size and CRC-32. The
 * listing, lookup and extraction methods call scanFiles first, which does its work only once it
 * has the device open for reading. extractAll also refuses overlapping entries before handing the
 * entries and readEntryData to the extractor.
 */
#include "zipreader.h"

#include "zip_p.h"
#include "zipextractor_p.h"

#include <QFile>
#include <QHash>

#include <zlib.h>

#include <algorithm>

using namespace Zip::Internal;
using namespace Zip::Internal::Layout;

namespace {
// Bounded working buffers: an entry of any size streams through these.
constexpr qint64 InputChunkSize = 256 * 1024;
constexpr qint64 OutputChunkSize = 256 * 1024;
// Up-front reservation for in-memory data, so a header that lies about the
// size cannot make us allocate much before any data arrives.
constexpr qint64 MaxReservation = 1024 * 1024;
// The largest comment the end record's 16-bit length field can state, which bounds how far back
// findEndOfDirectory searches.
constexpr int MaxCommentLength = 0xFFFF;
} // namespace

// Adds scanning and streaming decompression to the state it shares with QZipPrivate (device,
// entryHeaders, needsScan, archiveComment); one z_stream and one pair of chunk buffers are reused
// for every entry read.
class ZipReaderPrivate : public QZipPrivate
{
public:
    using QZipPrivate::QZipPrivate;
    ~ZipReaderPrivate() override;

    void scanFiles();
    int indexOfEntry(const QString &entryPath);
    bool readEntryData(int index, const DataSink &sink);
    bool entriesLieApart();

    // Set by scanFiles when the device cannot be opened or is not readable, and by the file
    // constructor when opening fails.
    ZipReader::Status status = ZipReader::Ok;
    // False until the whole central directory was read, so a damaged
    // archive is never extracted as if it were complete.
    bool directoryComplete = false;

private:
    qint64 findEndOfDirectory(QByteArray *record);
    bool isZip64(const uchar *record, qint64 recordPosition);
    qint64 readLocalHeader(int index, uchar *local);
    bool readCentralDirectory(qint64 offset, int entryCount);
    static bool directoryFillsItsPlace(const uchar *record, qint64 recordPosition,
                                       qint64 bytesRead);
    bool copyStored(const EntryHeader &header, const QString &path, const DataSink &sink,
                    quint32 *crc);
    bool inflateEntry(const EntryHeader &header, const QString &path, const DataSink &sink,
                      quint32 *crc);
    bool resetInflater();

    // Created for the first deflated entry and reset for each later one; m_inflaterReady records
    // whether inflateEnd is owed at destruction.
    z_stream m_inflater = {};
    bool m_inflaterReady = false;
    QByteArray m_input;
    QByteArray m_output;
    // Maps an entry path to the lowest index with that name; filled lazily by indexOfEntry.
    QHash<QString, int> m_indexOfPath;
};

ZipReaderPrivate::~ZipReaderPrivate()
{
    if (m_inflaterReady)
        inflateEnd(&m_inflater);
}

void ZipReaderPrivate::scanFiles()
{
    // needsScan is cleared only after the device is open for reading, so a failed open is tried
    // again on the next call.
    if (!needsScan)
        return;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
        status = ZipReader::OpenFailed;
        return;
    }
    if (!(device->openMode() & QIODevice::ReadOnly)) {
        status = ZipReader::ReadFailed;
        return;
    }
    needsScan = false;

    // Sized for a whole end record, because an archive with no local header may be nothing but an
    // end record read into this same buffer.
    uchar start[EndOfDirectorySize] = {};
    // An archive that holds any entry starts with a local header; anything else lists no entries,
    // and directoryComplete alone decides whether extractAll accepts it as empty.
    if (device->read(reinterpret_cast<char *>(start), 4) != 4
        || readLE32(start) != LocalHeaderSignature) {
        qWarning("QZip: not a zip file!");
        // The bare end record of an empty archive is still a complete archive;
        // one that counts entries has lost them.
        directoryComplete =
            readLE32(start) == EndOfDirectorySignature
            && device->read(reinterpret_cast<char *>(start) + 4, EndOfDirectorySize - 4)
                   == EndOfDirectorySize - 4
            && readLE16(start + EndTotalEntries) == 0;
        return;
    }

    QByteArray record;
    const qint64 recordPosition = findEndOfDirectory(&record);
    if (recordPosition < 0)
        return;
    const auto *bytes = reinterpret_cast<const uchar *>(record.constData());
    // A Zip64 archive leaves directoryComplete false and entryHeaders empty, so it lists nothing
    // and is never extracted.
    if (isZip64(bytes, recordPosition))
        return;
    // After the directory is read, device->pos() minus the offset measures how many bytes its
    // records took; directoryFillsItsPlace compares that with the recorded size.
    const qint64 offset = readLE32(bytes + EndDirectoryOffset);
    directoryComplete = readCentralDirectory(offset, readLE16(bytes + EndTotalEntries))
                        && directoryFillsItsPlace(bytes, recordPosition, device->pos() - offset);
}

// Searches backwards for the end record and answers its position, or -1; the
// whole search window is read once instead of 22 bytes per candidate position.
qint64 ZipReaderPrivate::findEndOfDirectory(QByteArray *record)
{
    const qint64 size = device->size();
    // A genuine record starts no earlier than its own size plus the longest comment before the
    // end; for a small file the window simply starts at 0.
    const qint64 windowStart = std::max<qint64>(0, size - EndOfDirectorySize - MaxCommentLength);
    QByteArray window;
    if (size >= EndOfDirectorySize && device->seek(windowStart))
        window = device->read(size - windowStart);

    const auto *bytes = reinterpret_cast<const uchar *>(window.constData());
    // i counts the bytes after a candidate record, which is the comment length for a genuine one;
    // counting upward finds the candidate nearest the end first.
    for (qint64 i = 0; i <= MaxCommentLength; ++i) {
        const qint64 candidate = window.size() - EndOfDirectorySize - i;
        if (candidate < 0)
            break;
        if (readLE32(bytes + candidate) != EndOfDirectorySignature)
            continue;
        *record = window.mid(candidate, EndOfDirectorySize);
        const quint16 commentLength = readLE16(bytes + candidate + EndCommentLength);
        // A mismatch only warns: the record is still used, and the comment is cut to the bytes
        // actually present after it.
        if (commentLength != i)
            qWarning("QZip: failed to parse zip file.");
        archiveComment =
            window.mid(candidate + EndOfDirectorySize, std::min<qint64>(commentLength, i));
        return windowStart + candidate;
    }
    qWarning("QZip: EndOfDirectory not found");
    return -1;
}

// Past 65,534 entries or 4 GiB the end record holds placeholders, and the true
// values stand in Zip64 records that this reader does not read: taken as they
// stand, they would list a part of the archive.
bool ZipReaderPrivate::isZip64(const uchar *record, qint64 recordPosition)
{
    const char *mark = nullptr;
    uchar locator[4] = {};
    // The placeholder checks read only the in-memory record; the last check looks on the device
    // for a locator signature just before the end record.
    if (readLE16(record + EndTotalEntries) == Zip64EntriesMark)
        mark = "counts 65535 entries";
    else if (readLE32(record + EndDirectorySize) == Zip64FieldMark)
        mark = "gives the directory size 0xFFFFFFFF";
    else if (readLE32(record + EndDirectoryOffset) == Zip64FieldMark)
        mark = "gives the directory offset 0xFFFFFFFF";
    else if (recordPosition >= Zip64EndLocatorSize
             && device->seek(recordPosition - Zip64EndLocatorSize)
             && device->read(reinterpret_cast<char *>(locator), 4) == 4
             && readLE32(locator) == Zip64EndLocatorSignature)
        mark = "follows a Zip64 end locator";
    if (!mark)
        return false;
    qWarning("QZip: The end record %s: a Zip64 archive (more than 65,534 entries or 4 GiB), "
             "which is not supported; refusing it",
             mark);
    return true;
}

// Every record of the directory is counted: the records read fill the
// directory's size exactly, and the directory runs up to the end record, so
// no record lies between them uncounted.
bool ZipReaderPrivate::directoryFillsItsPlace(const uchar *record, qint64 recordPosition,
                                              qint64 bytesRead)
{
    const int entryCount = readLE16(record + EndTotalEntries);
    const qint64 size = readLE32(record + EndDirectorySize);
    const qint64 offset = readLE32(record + EndDirectoryOffset);
    // For example, a directory of size 200 whose counted records took 150 bytes leaves 50 bytes
    // that the entry count omits.
    if (bytesRead != size) {
        qWarning("QZip: The end record counts %d entries, whose records fill %lld bytes of the "
                 "%lld it gives the directory; refusing the archive",
                 entryCount, bytesRead, size);
        return false;
    }
    if (offset + size != recordPosition) {
        qWarning("QZip: The central directory ends at %lld, but the end record starts at %lld; "
                 "refusing the archive",
                 offset + size, recordPosition);
        return false;
    }
    return true;
}

// Reads as many records as the end record counts; false, with a warning, at
// the first that cannot be read.
bool ZipReaderPrivate::readCentralDirectory(qint64 offset, int entryCount)
{
    // The offset comes straight from the end record, so it is checked against the device size
    // before seeking.
    if (offset > device->size() || !device->seek(offset)) {
        qWarning("QZip: Failed to read complete header, index may be incomplete");
        return false;
    }
    // Records are appended as they are read, so after a failure entryHeaders keeps the complete
    // records read before it while directoryComplete stays false.
    for (int i = 0; i < entryCount; ++i) {
        EntryHeader header;
        header.centralBytes = device->read(CentralHeaderSize);
        if (header.centralBytes.size() < CentralHeaderSize) {
            qWarning("QZip: Failed to read complete header, index may be incomplete");
            return false;
        }
        if (header.field32(0) != CentralHeaderSignature) {
            qWarning("QZip: invalid header signature, index may be incomplete");
            return false;
        }
        // Each record is its fixed part followed by a name, extra field and comment of the lengths
        // it states; reading all three in order leaves the device at the next record.
        const int nameLength = header.field16(CentralNameLength);
        header.rawName = device->read(nameLength);
        if (header.rawName.size() < nameLength) {
            qWarning("QZip: Failed to read filename from zip index, index may be incomplete");
            return false;
        }
        const int extraLength = header.field16(CentralExtraLength);
        header.rawExtra = device->read(extraLength);
        if (header.rawExtra.size() < extraLength) {
            qWarning("QZip: Failed to read extra field in zip file, skipping file, index may be "
                     "incomplete");
            return false;
        }
        const int commentLength = header.field16(CentralCommentLength);
        header.rawComment = device->read(commentLength);
        if (header.rawComment.size() < commentLength) {
            qWarning("QZip: Failed to read read file comment, index may be incomplete");
            return false;
        }
        entryHeaders.append(header);
    }
    return true;
}

int ZipReaderPrivate::indexOfEntry(const QString &entryPath)
{
    // Built once: looking names up one by one would make reading every entry quadratic.
    if (m_indexOfPath.isEmpty()) {
        m_indexOfPath.reserve(entryHeaders.size());
        // Filled from the last index down, so for a name that appears twice the earlier entry's
        // index is the one left in the hash; with no entries it stays empty and every lookup gives
        // -1.
        for (int i = int(entryHeaders.size()) - 1; i >= 0; --i)
            m_indexOfPath.insert(entryHeaders.at(i).entryPath(), i);
    }
    return m_indexOfPath.value(entryPath, -1);
}

// Reads the entry's local header and answers where its data starts, or -1
// (with a warning) when the header is missing or is not the one its record
// describes: a record may only point at a header of its own name.
qint64 ZipReaderPrivate::readLocalHeader(int index, uchar *local)
{
    const EntryHeader &header = entryHeaders.at(index);
    const qint64 localOffset = header.field32(CentralLocalHeaderOffset);
    // The offset plus the fixed header must fit inside the device before any seek or read.
    if (localOffset + LocalHeaderSize > device->size() || !device->seek(localOffset)
        || device->read(reinterpret_cast<char *>(local), LocalHeaderSize) != LocalHeaderSize) {
        qWarning("QZip: Failed to read the local header of %s",
                 printableName(header.entryPath()).constData());
        return -1;
    }
    const quint16 nameLength = readLE16(local + LocalNameLength);
    // Matching the raw name bytes ties the local header to its record; the compression method is
    // later taken from this local header, the sizes and CRC from the central record.
    if (readLE32(local) != LocalHeaderSignature || nameLength != header.rawName.size()
        || device->read(nameLength) != header.rawName) {
        qWarning("QZip: The local header of %s does not match its central record",
                 printableName(header.entryPath()).constData());
        return -1;
    }
    // Data begins after the fixed header, the name and the local extra field, whose length may
    // differ from the central one; for example, offset 1000 with an 8-byte name and a 4-byte extra
    // field puts the data at 1000 + LocalHeaderSize + 12.
    return localOffset + LocalHeaderSize + nameLength + readLE16(local + LocalExtraLength);
}

// Entries whose bytes overlap let a small archive write the same data again
// and again (a zip bomb), so they are refused before anything is written;
// each entry spans its local header, name, extra field and data.
bool ZipReaderPrivate::entriesLieApart()
{
    struct Span
    {
        qint64 start;
        qint64 end;
        int index;
    };
    QList<Span> spans;
    spans.reserve(entryHeaders.size());
    // One unreadable local header refuses the whole archive, since that entry's span is unknown.
    for (int i = 0; i < entryHeaders.size(); ++i) {
        uchar local[LocalHeaderSize];
        const qint64 dataOffset = readLocalHeader(i, local);
        if (dataOffset < 0)
            return false;
        // A span runs from the local header to the end of the compressed data, as the central
        // record sizes it.
        spans.append({qint64(entryHeaders.at(i).field32(CentralLocalHeaderOffset)),
                      dataOffset + entryHeaders.at(i).field32(CentralCompressedSize), i});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.start < b.start; });
    const Span *farthest = nullptr;
    for (const Span &span : std::as_const(spans)) {
        // After sorting by start, a span that begins before the farthest end seen so far overlaps;
        // for example, [0,100) and [100,180) lie apart, since starting at the previous end is
        // allowed, but a third span starting at 150 is refused.
        if (farthest && span.start < farthest->end) {
            qWarning("QZip: Entries %s and %s overlap in the archive (possible zip bomb), "
                     "refusing it",
                     printableName(entryHeaders.at(farthest->index).entryPath()).constData(),
                     printableName(entryHeaders.at(span.index).entryPath()).constData());
            return false;
        }
        if (!farthest || span.end > farthest->end)
            farthest = &span;
    }
    return true;
}

// Hands the entry's uncompressed bytes to the sink chunk by chunk. Refuses
// (false, with a warning) anything whose size or CRC-32 differs from what the
// central directory promises.
bool ZipReaderPrivate::readEntryData(int index, const DataSink &sink)
{
    const EntryHeader &header = entryHeaders.at(index);
    const QString path = header.entryPath();
    // Checked before any seek, so an entry that needs a newer format is refused without reading
    // its header.
    const quint16 versionNeeded = header.field16(CentralVersionNeeded);
    if (versionNeeded > HighestVersionNeeded) {
        qWarning("QZip: .ZIP specification version %d implementationis needed to extract the "
                 "data.",
                 versionNeeded);
        return false;
    }

    uchar local[LocalHeaderSize];
    const qint64 dataOffset = readLocalHeader(index, local);
    if (dataOffset < 0)
        return false;
    // Encryption is judged by the central record's flags, once the local header has been matched.
    if (header.field16(CentralFlags) & FlagEncrypted) {
        qWarning("QZip: Unsupported encryption method is needed to extract the data.");
        return false;
    }
    if (dataOffset > device->size() || !device->seek(dataOffset)) {
        qWarning("QZip: Failed to read the data of %s", qUtf8Printable(path));
        return false;
    }

    quint32 crc = 0;
    const quint16 method = readLE16(local + LocalMethod);
    bool complete = false;
    if (method == MethodStored) {
        complete = copyStored(header, path, sink, &crc);
    } else if (method == MethodDeflated) {
        complete = inflateEntry(header, path, sink, &crc);
    } else {
        qWarning("QZip: Unsupported compression method %d is needed to extract the data.", method);
        return false;
    }
    // Copying or inflating returns its own false on failure; the CRC is compared only for data
    // delivered in full, after the sink has already received every byte, so a sink must be ready
    // to discard what it got.
    if (complete && crc != header.field32(CentralCrc)) {
        qWarning("QZip: CRC-32 mismatch in %s, refusing its data", qUtf8Printable(path));
        return false;
    }
    return complete;
}

bool ZipReaderPrivate::copyStored(const EntryHeader &header, const QString &path,
                                  const DataSink &sink, quint32 *crc)
{
    // Stored data is read for its uncompressed size, so the compressed size must cover at least
    // that many bytes.
    const qint64 size = header.field32(CentralUncompressedSize);
    if (header.field32(CentralCompressedSize) < size) {
        qWarning("QZip: Stored entry %s is shorter than its uncompressed size",
                 qUtf8Printable(path));
        return false;
    }
    m_input.resize(InputChunkSize);
    *crc = crc32(0, nullptr, 0);
    // A read shorter than requested is fine and the loop just reads again; only zero or an error
    // ends it early.
    for (qint64 remaining = size; remaining > 0;) {
        const qint64 got = device->read(m_input.data(), std::min(remaining, InputChunkSize));
        if (got <= 0) {
            qWarning("QZip: Stored entry %s is cut short", qUtf8Printable(path));
            return false;
        }
        *crc = crc32(*crc, reinterpret_cast<const Bytef *>(m_input.constData()), uInt(got));
        // A sink that returns false stops the copy without a warning here, since the sink reports
        // its own reason.
        if (!sink(m_input.constData(), got))
            return false;
        remaining -= got;
    }
    return true;
}

bool ZipReaderPrivate::resetInflater()
{
    // The stream is kept between entries and only reset, so its allocations are made once per
    // reader.
    if (m_inflaterReady)
        return inflateReset(&m_inflater) == Z_OK;
    m_inflater = {};
    // Negative window bits select raw deflate data with no zlib header or trailer, which is how
    // zip entries store it.
    m_inflaterReady = inflateInit2(&m_inflater, -MAX_WBITS) == Z_OK;
    return m_inflaterReady;
}

bool ZipReaderPrivate::inflateEntry(const EntryHeader &header, const QString &path,
                                    const DataSink &sink, quint32 *crc)
{
    if (!resetInflater()) {
        qWarning("QZip: Z_MEM_ERROR: Not enough memory");
        return false;
    }
    const qint64 declaredSize = header.field32(CentralUncompressedSize);
    // Input is limited to the compressed size, so inflation never reads into the bytes that follow
    // the entry.
    qint64 remainingInput = header.field32(CentralCompressedSize);
    qint64 produced = 0;
    m_input.resize(InputChunkSize);
    m_output.resize(OutputChunkSize);
    *crc = crc32(0, nullptr, 0);
    // avail_in starts empty, so the first iteration fills the input buffer.
    m_inflater.avail_in = 0;

    int result = Z_OK;
    while (result != Z_STREAM_END) {
        // A read of zero or less ends the input instead of failing at once; the stream then either
        // finishes or is found stalled below.
        if (m_inflater.avail_in == 0 && remainingInput > 0) {
            const qint64 got =
                device->read(m_input.data(), std::min(remainingInput, InputChunkSize));
            if (got <= 0)
                remainingInput = 0;
            else
                remainingInput -= got;
            m_inflater.next_in = reinterpret_cast<Bytef *>(m_input.data());
            m_inflater.avail_in = uInt(std::max<qint64>(got, 0));
        }
        // Recorded before inflate runs, because whether more input could still come decides
        // whether a Z_BUF_ERROR means the stream was cut short.
        const bool inputExhausted = m_inflater.avail_in == 0 && remainingInput == 0;
        m_inflater.next_out = reinterpret_cast<Bytef *>(m_output.data());
        m_inflater.avail_out = uInt(OutputChunkSize);
        result = inflate(&m_inflater, Z_NO_FLUSH);

        const qint64 have = OutputChunkSize - m_inflater.avail_out;
        if (have > 0) {
            produced += have;
            // Checked before the sink sees the chunk, so no byte past the declared size is handed
            // on; for example, a declared 1000 with two 600-byte chunks passes 600 and refuses at
            // the second.
            if (produced > declaredSize) {
                qWarning("QZip: Entry %s inflates to more than its declared %lld bytes, refusing "
                         "it",
                         qUtf8Printable(path), declaredSize);
                return false;
            }
            *crc = crc32(*crc, reinterpret_cast<const Bytef *>(m_output.constData()), uInt(have));
            if (!sink(m_output.constData(), have))
                return false;
        }
        if (result == Z_MEM_ERROR) {
            qWarning("QZip: Z_MEM_ERROR: Not enough memory");
            return false;
        }
        // A Z_BUF_ERROR while input remains only means another read is needed, so the loop goes
        // on.
        const bool stalled = result == Z_BUF_ERROR && inputExhausted;
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR
            || stalled) {
            qWarning("QZip: Z_DATA_ERROR: Input data is corrupted");
            return false;
        }
    }
    // Catches a stream that ends early, for example one that finishes after 900 of a declared 1000
    // bytes.
    if (produced != declaredSize) {
        qWarning("QZip: Entry %s inflates to %lld bytes instead of its declared %lld, refusing it",
                 qUtf8Printable(path), produced, declaredSize);
        return false;
    }
    return true;
}

ZipReader::ZipReader(const QString &fileName, QIODevice::OpenMode mode)
{
    auto *file = new QFile(fileName);
    d = std::make_unique<ZipReaderPrivate>(file, true);
    // The reader is built even when opening fails; status records the failure, and scanFiles will
    // try to open the device again.
    if (file->open(mode) && file->error() == QFileDevice::NoError)
        return;
    d->status = statusOfFailedOpen<ZipReader>(file->error(), QFileDevice::ReadError, ReadFailed);
}

ZipReader::ZipReader(QIODevice *device)
    : d(std::make_unique<ZipReaderPrivate>(device, false))
{
    Q_ASSERT(device);
}

ZipReader::~ZipReader()
{
    close();
}

QIODevice *ZipReader::device() const
{
    return d->device;
}

bool ZipReader::isReadable() const
{
    return d->device->isReadable();
}

bool ZipReader::exists() const
{
    const auto *file = qobject_cast<const QFile *>(d->device);
    // A device other than a QFile has no path to check, so it counts as existing.
    return !file || file->exists();
}

QList<ZipReader::FileInfo> ZipReader::fileInfoList() const
{
    d->scanFiles();
    QList<FileInfo> infos;
    infos.reserve(d->entryHeaders.size());
    for (int i = 0; i < d->entryHeaders.size(); ++i)
        infos.append(d->fillFileInfo(i));
    return infos;
}

int ZipReader::count() const
{
    d->scanFiles();
    return int(d->entryHeaders.size());
}

ZipReader::FileInfo ZipReader::entryInfoAt(int index) const
{
    d->scanFiles();
    if (index < 0 || index >= d->entryHeaders.size())
        return {};
    return d->fillFileInfo(index);
}

QByteArray ZipReader::fileData(const QString &fileName) const
{
    d->scanFiles();
    const int index = d->indexOfEntry(fileName);
    if (index < 0)
        return {};
    QByteArray data;
    // The reservation is capped because the uncompressed size comes from the archive; the array
    // grows past it as chunks arrive.
    data.reserve(std::min<qint64>(d->entryHeaders.at(index).field32(CentralUncompressedSize),
                                  MaxReservation));
    const bool complete = d->readEntryData(index, [&data](const char *bytes, qint64 size) {
        data.append(bytes, size);
        return true;
    });
    // A missing entry, a refused or failed read, and an entry with no data all give an empty
    // array.
    return complete ? data : QByteArray();
}

bool ZipReader::extractAll(const QString &destinationDir) const
{
    d->scanFiles();
    // Extraction needs the whole directory, while listing a damaged archive still shows the
    // records that were read.
    if (!d->directoryComplete) {
        qWarning("QZip: Cannot extract an archive whose directory could not be read");
        return false;
    }
    QList<FileInfo> entries = fileInfoList();
    if (entries.isEmpty())
        return true;
    // DOS attributes give everyone what they do not deny: what is made from
    // them follows the umask, as with other archivers. Unix modes stand as
    // recorded.
    const QFileDevice::Permissions masked = umaskPermissions();
    // Indices line up with entryHeaders because fileInfoList builds one info per header in order;
    // readEntryData below depends on the same order.
    for (int i = 0; i < entries.size(); ++i) {
        if (d->hasDosAttributes(i))
            entries[i].entryPermissions &= ~masked;
    }
    // Overlap is checked across all entries before the extractor writes anything.
    if (!d->entriesLieApart())
        return false;
    // Entries of none of the three kinds are counted only for this warning; the extractor acts on
    // folders, links and regular files alone.
    const qsizetype passedOver =
        std::count_if(entries.cbegin(), entries.cend(), [](const FileInfo &info) {
            return !info.isDirectory && !info.isRegularFile && !info.isSymbolicLink;
        });
    if (passedOver > 0)
        qWarning("QZip: Passed over %lld %s of an unsupported host system", qlonglong(passedOver),
                 passedOver == 1 ? "entry" : "entries");
    return extractEntries(destinationDir, entries, [this](int index, const DataSink &sink) {
        return d->readEntryData(index, sink);
    });
}

ZipReader::Status ZipReader::status() const
{
    return d->status;
}

void ZipReader::close()
{
    // This closes the device even when the caller passed it in; the destructor calls this method.
    d->device->close();
}
