/*
 * Builds a PKZIP archive on a QIODevice in one pass. Each addEntry call fills a central-directory
 * header for the entry and checks that the name reads back the same and stays below the
 * destination when extracted. When the policy asks for it, the data is compressed with raw
 * deflate. A local header, the name and the stored bytes are then written where the entries so far
 * end. Headers collect in entryHeaders while start_of_directory and m_directorySize track where
 * the directory will start and how large it grows. close calls writeDirectory, which writes every
 * collected header and the end record after the entries, and then marks the writer closed so later
 * adds are refused.
 */
#include "zipwriter.h"

#include "zip_p.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

using namespace Zip::Internal;
using namespace Zip::Internal::Layout;

namespace {
// Under Automatic, entries shorter than this many bytes are stored as they are rather than
// deflated.
constexpr qint64 AutomaticStoreLimit = 64;
// This is the largest name the 16-bit name-length field can record; longer UTF-8 names are cut to
// this many bytes.
constexpr int MaxNameLength = 0xFFFF;

// Compresses all of source in one call into the caller's buffer as a raw deflate stream, with
// negative window bits so no zlib header or trailer is added. Returns Z_OK with the written length
// in *destinationLength once the whole stream fit, and a zlib error code otherwise.
int deflateRaw(uchar *destination, qint64 *destinationLength, const uchar *source,
               qint64 sourceLength)
{
    z_stream stream = {};
    stream.next_in = const_cast<Bytef *>(source);
    stream.avail_in = uInt(sourceLength);
    stream.next_out = destination;
    stream.avail_out = uInt(*destinationLength);

    int result =
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
        return result;
    // Z_FINISH asks for all the input at once, and only Z_STREAM_END means the finished stream fit
    // in the buffer.
    result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        *destinationLength = qint64(stream.total_out);
        return deflateEnd(&stream);
    }
    const int endResult = deflateEnd(&stream);
    return endResult == Z_OK ? Z_BUF_ERROR : endResult;
}

// Builds the local header that precedes an entry's data by copying the matching fields out of its
// central header, so both headers agree on flags, method, time, CRC and sizes.
QByteArray localHeaderFromCentral(const EntryHeader &header)
{
    QByteArray local(LocalHeaderSize, '\0');
    auto *out = reinterpret_cast<uchar *>(local.data());
    const auto *central = reinterpret_cast<const uchar *>(header.centralBytes.constData());
    writeLE32(out, LocalHeaderSignature);
    copyLE16(out + 4, central + CentralVersionNeeded);
    copyLE16(out + 6, central + CentralFlags);
    copyLE16(out + 8, central + CentralMethod);
    // Time, date, CRC and both sizes sit in one run in both headers.
    for (int offset = 0; offset < 16; offset += 4)
        copyLE32(out + 10 + offset, central + CentralDosTime + offset);
    copyLE16(out + LocalNameLength, central + CentralNameLength);
    copyLE16(out + LocalExtraLength, central + CentralExtraLength);
    return local;
}

bool writeAll(QIODevice *device, const QByteArray &bytes)
{
    return Zip::Internal::writeAll(device, bytes.constData(), bytes.size());
}
} // namespace

// Writer state behind ZipWriter. The device, entryHeaders, start_of_directory and archiveComment
// used below come from QZipPrivate.
class ZipWriterPrivate : public QZipPrivate
{
public:
    enum EntryType { DirectoryEntry, FileEntry, SymLinkEntry };

    using QZipPrivate::QZipPrivate;

    void addEntry(EntryType type, const QString &fileName, const QByteArray &contents);
    void writeDirectory();

    ZipWriter::Status status = ZipWriter::Ok;
    // These permissions are stamped into the Unix mode of each entry added afterwards; changing
    // them does not touch entries already written.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ZipWriter::CompressionPolicy compressionPolicy = ZipWriter::AlwaysDeflate;
    // Opening the device again would empty the finished archive.
    bool closed = false;

private:
    bool compress(const QByteArray &contents, QByteArray *compressed, const QString &fileName);
    bool fitsFormatLimits(const EntryHeader &header, const QString &fileName);
    static quint32 typeBits(EntryType type);
    static QByteArray refusalOf(EntryType type, const QString &writtenName,
                                const EntryHeader &header, const QByteArray &contents);
    bool seekToDirectoryStart();

    // Bytes the central directory will take: one fixed header plus the name for each entry written
    // so far. It is kept so fitsFormatLimits can check the final archive size before each write.
    qint64 m_directorySize = 0;
};

// Returns the Unix file-type bits that addEntry puts, together with the permission mode, into the
// high half of the external attributes.
quint32 ZipWriterPrivate::typeBits(EntryType type)
{
    switch (type) {
    case DirectoryEntry:
        return UnixDirectory;
    case FileEntry:
        return UnixRegularFile;
    case SymLinkEntry:
        return UnixSymLink;
    }
    Q_UNREACHABLE();
    return 0;
}

// Why the entry would not come back as it was added, or null: the name is
// read back, and the entry extracted, by the reader's own rules.
QByteArray ZipWriterPrivate::refusalOf(EntryType type, const QString &writtenName,
                                       const EntryHeader &header, const QByteArray &contents)
{
    // A trailing '/' is kept only for directories, which addDirectory always adds that way; on a
    // file or a link it is refused.
    if (type != DirectoryEntry && header.rawName.endsWith('/'))
        return type == SymLinkEntry ? "the name of a symbolic link ends with '/'"
                                    : "the name of a file ends with '/'";
    // entryPath applies the reader's rules to the raw name. An empty result, for example for a
    // name of only "./", leaves nothing to extract.
    const QString readBack = header.entryPath();
    if (readBack.isEmpty())
        return "no name is left once leading '.' and '/' are dropped";
    // A leading "./" or a doubled '/' changes the text, not the place.
    if (QDir::cleanPath(readBack) != QDir::cleanPath(writtenName))
        return "it reads back as " + printableName(readBack);
    const char *refusal = nullptr;
    // pathBelowDestination gives the path relative to the destination or sets refusal. For a link,
    // the target held in contents is then checked from the folder that holds the link: for
    // "a/b/link" that is "a/b", and for a link at the top it is an empty folder.
    const QString relative = pathBelowDestination(readBack, type == DirectoryEntry, &refusal);
    if (!refusal && type == SymLinkEntry) {
        const qsizetype slash = relative.lastIndexOf(u'/');
        refusal = linkTargetRefusal(slash < 0 ? QString() : relative.left(slash), contents);
    }
    // A null array means the entry is accepted. Each refusal starts with "it " so that it reads on
    // from the file name in addEntry's warning.
    return refusal ? QByteArray("it ") + refusal : QByteArray();
}

// Deflates contents into *compressed, growing the buffer until the stream fits. The first guess is
// the size plus a 4096th and a 16384th of it plus 11 bytes: 1 MiB gives 1048576 + 256 + 64 + 11 =
// 1048907. After Z_BUF_ERROR the capacity doubles. A buffer that would pass MaxFieldValue fails
// the entry, because its size could not be recorded.
bool ZipWriterPrivate::compress(const QByteArray &contents, QByteArray *compressed,
                                const QString &fileName)
{
    const qint64 n = contents.size();
    qint64 capacity = n + (n >> 12) + (n >> 14) + 11;
    for (;;) {
        if (capacity > MaxFieldValue) {
            qWarning("QZip: %s does not fit a zip archive once compressed, skipping it",
                     qUtf8Printable(fileName));
            status = ZipWriter::OtherError;
            return false;
        }
        compressed->resize(capacity);
        qint64 length = capacity;
        const int result =
            deflateRaw(reinterpret_cast<uchar *>(compressed->data()), &length,
                       reinterpret_cast<const uchar *>(contents.constData()), contents.size());
        if (result == Z_OK) {
            compressed->resize(length);
            return true;
        }
        if (result == Z_MEM_ERROR) {
            qWarning("QZip: Z_MEM_ERROR: Not enough memory to compress file, skipping");
            return false;
        }
        if (result != Z_BUF_ERROR) {
            qWarning("QZip: Failed to compress %s (zlib error %d), skipping it",
                     qUtf8Printable(fileName), result);
            status = ZipWriter::OtherError;
            return false;
        }
        capacity *= 2;
    }
}

// Sizes, offsets and counts live in 16- and 32-bit fields; an entry past
// them would make the whole archive unreadable.
bool ZipWriterPrivate::fitsFormatLimits(const EntryHeader &header, const QString &fileName)
{
    const qint64 nameLength = header.rawName.size();
    // This is the size the archive would have if it were closed right after this entry: the
    // entries so far, this entry's local header, name and stored bytes, the directory so far plus
    // this entry's header and name, and the end record.
    const qint64 archiveSize = qint64(start_of_directory) + LocalHeaderSize + nameLength
                               + header.field32(CentralCompressedSize) + m_directorySize
                               + CentralHeaderSize + nameLength + EndOfDirectorySize;
    const char *problem = nullptr;
    // MaxEntries keeps the count within what the end record's 16-bit count fields can hold.
    if (entryHeaders.size() >= qsizetype(MaxEntries))
        problem = "the archive already holds 65534 entries";
    else if (archiveSize > MaxFieldValue)
        problem = "the archive would grow past 4 GiB";
    if (!problem)
        return true;
    qWarning("QZip: Cannot add %s: %s", qUtf8Printable(fileName), problem);
    status = ZipWriter::OtherError;
    return false;
}

void ZipWriterPrivate::addEntry(EntryType type, const QString &fileName, const QByteArray &contents)
{
    // This is checked first, before the device could be opened again further down.
    if (closed) {
        qWarning("QZip: Cannot add %s: the archive is closed", printableName(fileName).constData());
        status = ZipWriter::OtherError;
        return;
    }
    EntryHeader header;
    header.centralBytes = QByteArray(CentralHeaderSize, '\0');
    // Names are always flagged as UTF-8, matching the toUtf8 encoding on the next line.
    header.setField16(CentralFlags, FlagUtf8Name);
    header.rawName = fileName.toUtf8();
    QString writtenName = fileName;
    // Cutting at a byte count can split a multi-byte character, so writtenName is rebuilt from the
    // cut bytes and refusalOf compares against what will really be stored.
    if (header.rawName.size() > MaxNameLength) {
        qWarning("QZip: Filename is too long, chopping it to 65535 bytes");
        header.rawName.truncate(MaxNameLength);
        writtenName = QString::fromUtf8(header.rawName);
    }
    // refusalOf runs before the device is opened or written, so a refused name writes nothing.
    if (const QByteArray refusal = refusalOf(type, writtenName, header, contents);
        !refusal.isNull()) {
        qWarning("QZip: Cannot add %s: %s", printableName(fileName).constData(),
                 refusal.constData());
        status = ZipWriter::OtherError;
        return;
    }
    // The device is opened on the first entry if nobody opened it, for example a device passed
    // unopened to the second constructor.
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly)) {
        status = ZipWriter::OpenFailed;
        return;
    }
    // Contents longer than MaxFieldValue cannot have their size recorded in the 32-bit size
    // fields.
    if (contents.size() > MaxFieldValue) {
        qWarning("QZip: Cannot add %s: it is 4 GiB or larger", qUtf8Printable(fileName));
        status = ZipWriter::OtherError;
        return;
    }
    // Puts the device where the last complete entry ends, so any bytes left by a failed entry are
    // written over.
    seekToDirectoryStart();

    // AlwaysDeflate deflates every entry, empty ones included. Automatic stores anything under
    // AutomaticStoreLimit: a 63-byte file is stored and a 64-byte one is deflated. StoreOnly never
    // deflates.
    const bool deflated =
        compressionPolicy == ZipWriter::AlwaysDeflate
        || (compressionPolicy == ZipWriter::Automatic && contents.size() >= AutomaticStoreLimit);
    QByteArray compressed;
    if (deflated && !compress(contents, &compressed, fileName))
        return;
    const QByteArray &stored = deflated ? compressed : contents;

    header.setField32(0, CentralHeaderSignature);
    header.setField16(CentralVersionNeeded, HighestVersionNeeded);
    header.setField32(CentralUncompressedSize, quint32(contents.size()));
    encodeDosDateTime(QDateTime::currentDateTime(),
                      reinterpret_cast<uchar *>(header.centralBytes.data()) + CentralDosTime);
    header.setField16(CentralMethod, deflated ? MethodDeflated : MethodStored);
    header.setField32(CentralCompressedSize, quint32(stored.size()));
    // The CRC covers the original contents, not the stored bytes. crc32(0, nullptr, 0) yields
    // zlib's starting value for the checksum.
    header.setField32(
        CentralCrc,
        quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(contents.constData()),
                      uInt(contents.size()))));
    header.setField16(CentralNameLength, quint16(header.rawName.size()));
    header.setField16(CentralVersionMadeBy, VersionMadeByUnix);
    // Mode and type go in the upper 16 bits of the external attributes, where the zip format keeps
    // Unix attributes when version made by names Unix.
    header.setField32(CentralExternalAttributes, (modeFromPermissions(permissions) | typeBits(type))
                                                     << 16);
    // The local header starts where the previous entry ended, which is the current
    // start_of_directory.
    header.setField32(CentralLocalHeaderOffset, start_of_directory);

    // This is checked only once the stored size is known, and still before any byte of the entry
    // is written.
    if (!fitsFormatLimits(header, fileName))
        return;
    if (!writeAll(device, localHeaderFromCentral(header)) || !writeAll(device, header.rawName)
        || !writeAll(device, stored)) {
        // The next entry or the directory overwrites what part of it got out.
        qWarning("QZip: Failed to write %s: %s", qUtf8Printable(fileName),
                 qUtf8Printable(device->errorString()));
        status = ZipWriter::WriteFailed;
        return;
    }
    // Bookkeeping changes only after all three writes succeed, so a failed entry is neither listed
    // nor counted. A 5-byte name with 200 stored bytes moves start_of_directory on by
    // LocalHeaderSize + 205.
    m_directorySize += CentralHeaderSize + header.rawName.size();
    entryHeaders.append(header);
    start_of_directory += quint32(LocalHeaderSize + header.rawName.size() + stored.size());
}

// Counting offsets ourselves keeps sequential devices (pipes, character
// devices) usable, where there is no position to seek to.
bool ZipWriterPrivate::seekToDirectoryStart()
{
    return device->isSequential() || device->seek(start_of_directory);
}

void ZipWriterPrivate::writeDirectory()
{
    // The directory goes where the last complete entry ended. Once one write fails, the && chain
    // attempts no further writes, the end record included.
    bool written = seekToDirectoryStart();
    for (const EntryHeader &header : std::as_const(entryHeaders)) {
        written = written && writeAll(device, header.centralBytes)
                  && writeAll(device, header.rawName) && writeAll(device, header.rawExtra)
                  && writeAll(device, header.rawComment);
    }
    QByteArray end(EndOfDirectorySize, '\0');
    auto *bytes = reinterpret_cast<uchar *>(end.data());
    writeLE32(bytes, EndOfDirectorySignature);
    // The counts are cast to 16 bits; fitsFormatLimits keeps them below MaxEntries.
    writeLE16(bytes + EndEntriesOnDisk, quint16(entryHeaders.size()));
    writeLE16(bytes + EndTotalEntries, quint16(entryHeaders.size()));
    writeLE32(bytes + EndDirectorySize, quint32(m_directorySize));
    // After the last entry, start_of_directory equals the directory's offset, because it advanced
    // by each entry's full written size.
    writeLE32(bytes + EndDirectoryOffset, start_of_directory);
    writeLE16(bytes + EndCommentLength, quint16(archiveComment.size()));
    written = written && writeAll(device, end) && writeAll(device, archiveComment);
    if (auto *file = qobject_cast<QFileDevice *>(device)) {
        // An entry that failed part way, or an older file, may have left bytes
        // beyond the end record, where a reader looks for it.
        if (written && !file->isSequential() && file->size() > file->pos())
            written = file->resize(file->pos());
        // The file is flushed even after a failed write, and a failed flush also marks the
        // directory as not written.
        written = file->flush() && written;
    }
    if (!written) {
        qWarning("QZip: Failed to write the central directory: %s",
                 qUtf8Printable(device->errorString()));
        status = ZipWriter::WriteFailed;
    }
}

// Opens the file at once. When the open fails or leaves an error, statusOfFailedOpen turns the
// file's error into the status.
ZipWriter::ZipWriter(const QString &fileName, QIODevice::OpenMode mode)
{
    auto *file = new QFile(fileName);
    d = std::make_unique<ZipWriterPrivate>(file, true);
    if (file->open(mode) && file->error() == QFileDevice::NoError)
        return;
    d->status = statusOfFailedOpen<ZipWriter>(file->error(), QFileDevice::WriteError, WriteFailed);
}

// The device is used as given: it may already be open, or the first entry opens it for writing.
ZipWriter::ZipWriter(QIODevice *device)
    : d(std::make_unique<ZipWriterPrivate>(device, false))
{
    Q_ASSERT(device);
}

// Closing here writes the directory if the device is still open for writing, so the archive is
// finished even without an explicit close().
ZipWriter::~ZipWriter()
{
    close();
}

QIODevice *ZipWriter::device() const
{
    return d->device;
}

bool ZipWriter::isWritable() const
{
    return d->device->isWritable();
}

bool ZipWriter::exists() const
{
    // A device that is not a QFile always counts as existing.
    const auto *file = qobject_cast<const QFile *>(d->device);
    return !file || file->exists();
}

ZipWriter::Status ZipWriter::status() const
{
    return d->status;
}

void ZipWriter::setCompressionPolicy(CompressionPolicy policy)
{
    d->compressionPolicy = policy;
}

ZipWriter::CompressionPolicy ZipWriter::compressionPolicy() const
{
    return d->compressionPolicy;
}

void ZipWriter::setCreationPermissions(QFileDevice::Permissions permissions)
{
    d->permissions = permissions;
}

QFileDevice::Permissions ZipWriter::creationPermissions() const
{
    return d->permissions;
}

void ZipWriter::addFile(const QString &fileName, const QByteArray &data)
{
    d->addEntry(ZipWriterPrivate::FileEntry, QDir::fromNativeSeparators(fileName), data);
}

void ZipWriter::addFile(const QString &fileName, QIODevice *device)
{
    Q_ASSERT(device);
    // A device not yet open for reading is opened here and closed again once read. One the caller
    // opened stays open and is read from its current position.
    const bool openedHere = !(device->openMode() & QIODevice::ReadOnly);
    if (openedHere && !device->open(QIODevice::ReadOnly)) {
        d->status = OpenFailed;
        return;
    }
    d->addEntry(ZipWriterPrivate::FileEntry, QDir::fromNativeSeparators(fileName),
                device->readAll());
    if (openedHere)
        device->close();
}

void ZipWriter::addDirectory(const QString &dirName)
{
    QString name = QDir::fromNativeSeparators(dirName);
    // Directory entries always end in '/' and carry no data: "docs" becomes "docs/".
    if (!name.endsWith(u'/'))
        name.append(u'/');
    d->addEntry(ZipWriterPrivate::DirectoryEntry, name, QByteArray());
}

void ZipWriter::addSymLink(const QString &fileName, const QString &destination)
{
    // The link target becomes the entry's contents, in the local 8-bit file-name encoding.
    d->addEntry(ZipWriterPrivate::SymLinkEntry, QDir::fromNativeSeparators(fileName),
                QFile::encodeName(destination));
}

void ZipWriter::close()
{
    // Only a device still open for writing gets the directory, so a second close, or a close after
    // a failed open, writes nothing more.
    if (d->device->openMode() & QIODevice::WriteOnly)
        d->writeDirectory();
    d->device->close();
    d->closed = true;
}
