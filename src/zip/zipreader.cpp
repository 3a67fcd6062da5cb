#include "zipreader.h"

#include "zip_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <zlib.h>

#include <algorithm>
#include <functional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace ZipLayout;

namespace {
// Bounded working buffers: an entry of any size streams through these.
constexpr qint64 InputChunkSize = 256 * 1024;
constexpr qint64 OutputChunkSize = 256 * 1024;
// Up-front reservation for in-memory data, so a header that lies about the
// size cannot make us allocate much before any data arrives.
constexpr qint64 MaxReservation = 1024 * 1024;
constexpr int MaxLinkHops = 40;
constexpr int MaxCommentLength = 0xFFFF;

using DataSink = std::function<bool(const char *data, qint64 size)>;
} // namespace

class ZipReaderPrivate : public QZipPrivate
{
public:
    using QZipPrivate::QZipPrivate;
    ~ZipReaderPrivate() override;

    void scanFiles();
    int indexOfEntry(const QString &entryPath);
    bool readEntryData(int index, const DataSink &sink);

    ZipReader::Status status = ZipReader::Ok;
    // False until the whole central directory was read, so a damaged
    // archive is never extracted as if it were complete.
    bool directoryComplete = false;

private:
    bool findEndOfDirectory(QByteArray *record);
    void readCentralDirectory(quint32 offset, int entryCount);
    bool copyStored(const EntryHeader &header, const QString &path, const DataSink &sink,
                    quint32 *crc);
    bool inflateEntry(const EntryHeader &header, const QString &path, const DataSink &sink,
                      quint32 *crc);
    bool resetInflater();

    z_stream m_inflater = {};
    bool m_inflaterReady = false;
    QByteArray m_input;
    QByteArray m_output;
    QHash<QString, int> m_indexOfPath;
};

ZipReaderPrivate::~ZipReaderPrivate()
{
    if (m_inflaterReady)
        inflateEnd(&m_inflater);
}

void ZipReaderPrivate::scanFiles()
{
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

    uchar signature[4] = {};
    if (device->read(reinterpret_cast<char *>(signature), 4) != 4
        || readLE32(signature) != LocalHeaderSignature) {
        qWarning("QZip: not a zip file!");
        // The bare end record of an empty archive is still a complete archive.
        directoryComplete = readLE32(signature) == EndOfDirectorySignature;
        return;
    }

    QByteArray record;
    if (!findEndOfDirectory(&record))
        return;
    const auto *bytes = reinterpret_cast<const uchar *>(record.constData());
    readCentralDirectory(readLE32(bytes + EndDirectoryOffset), readLE16(bytes + EndTotalEntries));
}

// Searches backwards for the end record; the whole search window is read
// once instead of 22 bytes per candidate position.
bool ZipReaderPrivate::findEndOfDirectory(QByteArray *record)
{
    const qint64 size = device->size();
    const qint64 windowStart = std::max<qint64>(0, size - EndOfDirectorySize - MaxCommentLength);
    QByteArray window;
    if (size >= EndOfDirectorySize && device->seek(windowStart))
        window = device->read(size - windowStart);

    const auto *bytes = reinterpret_cast<const uchar *>(window.constData());
    for (qint64 i = 0; i <= MaxCommentLength; ++i) {
        const qint64 candidate = window.size() - EndOfDirectorySize - i;
        if (candidate < 0)
            break;
        if (readLE32(bytes + candidate) != EndOfDirectorySignature)
            continue;
        *record = window.mid(candidate, EndOfDirectorySize);
        const quint16 commentLength = readLE16(bytes + candidate + EndCommentLength);
        if (commentLength != i)
            qWarning("QZip: failed to parse zip file.");
        archiveComment =
            window.mid(candidate + EndOfDirectorySize, std::min<qint64>(commentLength, i));
        return true;
    }
    qWarning("QZip: EndOfDirectory not found");
    return false;
}

void ZipReaderPrivate::readCentralDirectory(quint32 offset, int entryCount)
{
    if (entryCount > 0 && (offset > device->size() || !device->seek(offset))) {
        qWarning("QZip: Failed to read complete header, index may be incomplete");
        return;
    }
    for (int i = 0; i < entryCount; ++i) {
        EntryHeader header;
        header.centralBytes = device->read(CentralHeaderSize);
        if (header.centralBytes.size() < CentralHeaderSize) {
            qWarning("QZip: Failed to read complete header, index may be incomplete");
            return;
        }
        if (header.field32(0) != CentralHeaderSignature) {
            qWarning("QZip: invalid header signature, index may be incomplete");
            return;
        }
        const int nameLength = header.field16(CentralNameLength);
        header.rawName = device->read(nameLength);
        if (header.rawName.size() < nameLength) {
            qWarning("QZip: Failed to read filename from zip index, index may be incomplete");
            return;
        }
        const int extraLength = header.field16(CentralExtraLength);
        header.rawExtra = device->read(extraLength);
        if (header.rawExtra.size() < extraLength) {
            qWarning("QZip: Failed to read extra field in zip file, skipping file, index may be "
                     "incomplete");
            return;
        }
        const int commentLength = header.field16(CentralCommentLength);
        header.rawComment = device->read(commentLength);
        if (header.rawComment.size() < commentLength) {
            qWarning("QZip: Failed to read read file comment, index may be incomplete");
            return;
        }
        entryHeaders.append(header);
    }
    directoryComplete = true;
}

int ZipReaderPrivate::indexOfEntry(const QString &entryPath)
{
    // Built once: looking names up one by one would make reading every entry quadratic.
    if (m_indexOfPath.isEmpty()) {
        m_indexOfPath.reserve(entryHeaders.size());
        for (int i = int(entryHeaders.size()) - 1; i >= 0; --i)
            m_indexOfPath.insert(entryHeaders.at(i).entryPath(), i);
    }
    return m_indexOfPath.value(entryPath, -1);
}

// Hands the entry's uncompressed bytes to the sink chunk by chunk. Refuses
// (false, with a warning) anything whose size or CRC-32 differs from what the
// central directory promises.
bool ZipReaderPrivate::readEntryData(int index, const DataSink &sink)
{
    const EntryHeader &header = entryHeaders.at(index);
    const QString path = header.entryPath();
    const quint16 versionNeeded = header.field16(CentralVersionNeeded);
    if (versionNeeded > HighestVersionNeeded) {
        qWarning("QZip: .ZIP specification version %d implementationis needed to extract the "
                 "data.",
                 versionNeeded);
        return false;
    }

    const qint64 localOffset = header.field32(CentralLocalHeaderOffset);
    uchar local[LocalHeaderSize];
    if (localOffset + LocalHeaderSize > device->size() || !device->seek(localOffset)
        || device->read(reinterpret_cast<char *>(local), LocalHeaderSize) != LocalHeaderSize) {
        qWarning("QZip: Failed to read the local header of %s", qUtf8Printable(path));
        return false;
    }
    const qint64 dataOffset = localOffset + LocalHeaderSize + readLE16(local + LocalNameLength)
                              + readLE16(local + LocalExtraLength);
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
    if (complete && crc != header.field32(CentralCrc)) {
        qWarning("QZip: CRC-32 mismatch in %s, refusing its data", qUtf8Printable(path));
        return false;
    }
    return complete;
}

bool ZipReaderPrivate::copyStored(const EntryHeader &header, const QString &path,
                                  const DataSink &sink, quint32 *crc)
{
    const qint64 size = header.field32(CentralUncompressedSize);
    if (header.field32(CentralCompressedSize) < size) {
        qWarning("QZip: Stored entry %s is shorter than its uncompressed size",
                 qUtf8Printable(path));
        return false;
    }
    m_input.resize(InputChunkSize);
    *crc = crc32(0, nullptr, 0);
    for (qint64 remaining = size; remaining > 0;) {
        const qint64 got = device->read(m_input.data(), std::min(remaining, InputChunkSize));
        if (got <= 0) {
            qWarning("QZip: Stored entry %s is cut short", qUtf8Printable(path));
            return false;
        }
        *crc = crc32(*crc, reinterpret_cast<const Bytef *>(m_input.constData()), uInt(got));
        if (!sink(m_input.constData(), got))
            return false;
        remaining -= got;
    }
    return true;
}

bool ZipReaderPrivate::resetInflater()
{
    if (m_inflaterReady)
        return inflateReset(&m_inflater) == Z_OK;
    m_inflater = {};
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
    qint64 remainingInput = header.field32(CentralCompressedSize);
    qint64 produced = 0;
    m_input.resize(InputChunkSize);
    m_output.resize(OutputChunkSize);
    *crc = crc32(0, nullptr, 0);
    m_inflater.avail_in = 0;

    int result = Z_OK;
    while (result != Z_STREAM_END) {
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
        const bool inputExhausted = m_inflater.avail_in == 0 && remainingInput == 0;
        m_inflater.next_out = reinterpret_cast<Bytef *>(m_output.data());
        m_inflater.avail_out = uInt(OutputChunkSize);
        result = inflate(&m_inflater, Z_NO_FLUSH);

        const qint64 have = OutputChunkSize - m_inflater.avail_out;
        if (have > 0) {
            produced += have;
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
        const bool stalled = result == Z_BUF_ERROR && inputExhausted;
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR
            || stalled) {
            qWarning("QZip: Z_DATA_ERROR: Input data is corrupted");
            return false;
        }
    }
    if (produced != declaredSize) {
        qWarning("QZip: Entry %s inflates to %lld bytes instead of its declared %lld, refusing it",
                 qUtf8Printable(path), produced, declaredSize);
        return false;
    }
    return true;
}

namespace {
bool isInsideFolder(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path.startsWith(folder) && path.at(folder.size()) == u'/';
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The link's stored target, unresolved: relative targets must be resolved
// from the link's real folder, not from a lexically cleaned path.
QString readLinkTarget(const QString &linkPath)
{
#ifdef Q_OS_UNIX
    const QByteArray encoded = QFile::encodeName(linkPath);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
    return length <= 0 ? QString() : QFile::decodeName(buffer.left(length));
#else
    return QFileInfo(linkPath).symLinkTarget();
#endif
}

// Resolves a link target the way the file system will, following links
// already on disk, so a chain of links that are harmless one by one cannot
// lead outside together. Parts that do not exist yet are taken literally.
QString resolveRealPath(const QString &folder, const QString &target, int *hops)
{
    QString current = QDir::isAbsolutePath(target) ? QStringLiteral("/") : folder;
    const QStringList parts = target.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current = parentPath(current);
            continue;
        }
        const QString next = joinPath(current, part);
        if (!QFileInfo(next).isSymLink()) {
            current = next;
            continue;
        }
        const QString linkTarget = readLinkTarget(next);
        if (++*hops > MaxLinkHops || linkTarget.isEmpty())
            return {};
        current = resolveRealPath(current, linkTarget, hops);
        if (current.isEmpty())
            return {};
    }
    return current;
}

struct CreatedLink
{
    QString folder;
    QString path;
    QString target;
};

// Writes entries below one destination folder and nowhere else: every
// folder is checked by its canonical path before anything is made in it.
class Extractor
{
public:
    Extractor(ZipReaderPrivate *zip, const QString &root)
        : m_zip(zip)
        , m_root(root)
    {
    }

    bool run(const QList<ZipReader::FileInfo> &entries);

private:
    bool makeDirectory(const ZipReader::FileInfo &entry);
    bool makeLink(int index, const ZipReader::FileInfo &entry);
    bool linksStayInside();
    bool writeFile(int index, const ZipReader::FileInfo &entry);
    bool applyFolderPermissions();

    QString relativeTarget(const QString &entryPath) const;
    QString relativeLeafTarget(const QString &entryPath) const;
    QString ensureFolder(const QString &relativePath);
    QString ensureParentFolder(const QString &relative);
    QString stepIntoFolder(const QString &parent, const QString &name, const QString &relative);

    ZipReaderPrivate *m_zip;
    QString m_root;
    QHash<QString, QString> m_realFolders;
    QList<std::pair<QString, QFileDevice::Permissions>> m_folderPermissions;
    QList<CreatedLink> m_links;
};

bool Extractor::run(const QList<ZipReader::FileInfo> &entries)
{
    for (const ZipReader::FileInfo &entry : entries) {
        if (entry.isDirectory && !makeDirectory(entry))
            return false;
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).isSymbolicLink && !makeLink(i, entries.at(i)))
            return false;
    }
    if (!linksStayInside())
        return false;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).isRegularFile && !writeFile(i, entries.at(i)))
            return false;
    }
    return applyFolderPermissions();
}

// The entry's path relative to the destination once '.' and '..' are
// resolved, or a null string when that lies outside.
QString Extractor::relativeTarget(const QString &entryPath) const
{
    const QString cleaned = QDir::cleanPath(joinPath(m_root, entryPath));
    if (!isInsideFolder(cleaned, m_root)) {
        qWarning("QZip: Entry %s lies outside the destination folder, refusing it",
                 qUtf8Printable(entryPath));
        return {};
    }
    return cleaned == m_root ? QStringLiteral("") : cleaned.mid(m_root.size() + 1);
}

// As relativeTarget, for a link or file: those cannot be the destination itself.
QString Extractor::relativeLeafTarget(const QString &entryPath) const
{
    const QString relative = relativeTarget(entryPath);
    if (!relative.isNull() && relative.isEmpty())
        qWarning("QZip: Entry %s names the destination folder itself, refusing it",
                 qUtf8Printable(entryPath));
    return relative;
}

// Makes (or finds) the folder and returns its real path; folders checked once
// are remembered, since extraction only ever adds plain folders below them.
QString Extractor::ensureFolder(const QString &relativePath)
{
    if (relativePath.isEmpty())
        return m_root;
    if (const auto known = m_realFolders.constFind(relativePath); known != m_realFolders.cend())
        return *known;

    QString current = m_root;
    qsizetype start = 0;
    while (start <= relativePath.size()) {
        qsizetype slash = relativePath.indexOf(u'/', start);
        if (slash < 0)
            slash = relativePath.size();
        const QString prefix = relativePath.left(slash);
        if (const auto known = m_realFolders.constFind(prefix); known != m_realFolders.cend())
            current = *known;
        else
            current = stepIntoFolder(current, relativePath.mid(start, slash - start), prefix);
        if (current.isEmpty())
            return {};
        start = slash + 1;
    }
    return current;
}

// Makes the folder a link or file goes into and returns the real path the
// link or file gets in it, or a null string when that folder cannot be used.
QString Extractor::ensureParentFolder(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    const QString folder = ensureFolder(slash < 0 ? QString() : relative.left(slash));
    return folder.isEmpty() ? QString() : joinPath(folder, relative.mid(slash + 1));
}

QString Extractor::stepIntoFolder(const QString &parent, const QString &name,
                                  const QString &relative)
{
    const QString candidate = joinPath(parent, name);
    const QFileInfo info(candidate);
    QString real;
    if (info.isSymLink() || info.exists()) {
        real = info.canonicalFilePath();
        if (real.isEmpty() || !info.isDir() || !isInsideFolder(real, m_root)) {
            qWarning("QZip: %s is not a folder inside the destination folder",
                     qUtf8Printable(relative));
            return {};
        }
    } else {
        if (!QDir().mkdir(candidate)) {
            qWarning("QZip: Cannot create folder %s", qUtf8Printable(candidate));
            return {};
        }
        real = candidate;
    }
    m_realFolders.insert(relative, real);
    return real;
}

bool Extractor::makeDirectory(const ZipReader::FileInfo &entry)
{
    const QString relative = relativeTarget(entry.entryPath);
    if (relative.isNull())
        return false;
    const QString real = ensureFolder(relative);
    if (real.isEmpty())
        return false;
    // Applied last, so a read-only folder still receives its files.
    if (real != m_root && entry.entryPermissions)
        m_folderPermissions.append({real, entry.entryPermissions});
    return true;
}

bool Extractor::makeLink(int index, const ZipReader::FileInfo &entry)
{
    const QString relative = relativeLeafTarget(entry.entryPath);
    if (relative.isEmpty())
        return false;
    QByteArray data;
    const bool read = m_zip->readEntryData(index, [&data](const char *bytes, qint64 size) {
        data.append(bytes, size);
        return data.size() <= 4096;
    });
    const QString target = QFile::decodeName(data);
    if (!read || target.isEmpty()) {
        qWarning("QZip: Symbolic link %s has no usable target", qUtf8Printable(entry.entryPath));
        return false;
    }
    const QString linkPath = ensureParentFolder(relative);
    if (linkPath.isEmpty())
        return false;
    const QString folder = parentPath(linkPath);
    int hops = 0;
    const QString resolved =
        QDir::isAbsolutePath(target) ? QString() : resolveRealPath(folder, target, &hops);
    if (resolved.isEmpty() || !isInsideFolder(resolved, m_root)) {
        qWarning("QZip: Symbolic link %s points outside the destination folder, refusing it",
                 qUtf8Printable(entry.entryPath));
        return false;
    }
    if (!QFile::link(target, linkPath)) {
        qWarning("QZip: Cannot create symbolic link %s", qUtf8Printable(linkPath));
        return false;
    }
    m_links.append({folder, linkPath, target});
    return true;
}

// A link checked when it was made can lead outside through a link made
// after it; every link is checked again once all of them exist.
bool Extractor::linksStayInside()
{
    bool inside = true;
    for (const CreatedLink &link : std::as_const(m_links)) {
        int hops = 0;
        const QString resolved = resolveRealPath(link.folder, link.target, &hops);
        if (resolved.isEmpty() || !isInsideFolder(resolved, m_root)) {
            qWarning("QZip: Symbolic link %s points outside the destination folder, removing it",
                     qUtf8Printable(link.path));
            QFile::remove(link.path);
            inside = false;
        }
    }
    return inside;
}

bool Extractor::writeFile(int index, const ZipReader::FileInfo &entry)
{
    const QString relative = relativeLeafTarget(entry.entryPath);
    if (relative.isEmpty())
        return false;
    const QString path = ensureParentFolder(relative);
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isSymLink()) {
        qWarning("QZip: Refusing to write %s through a symbolic link", qUtf8Printable(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("QZip: Cannot open %s for writing: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return false;
    }
    const bool complete = m_zip->readEntryData(
        index, [&file](const char *bytes, qint64 size) { return file.write(bytes, size) == size; });
    if (!complete || !file.flush()) {
        if (complete)
            qWarning("QZip: Cannot write %s: %s", qUtf8Printable(path),
                     qUtf8Printable(file.errorString()));
        file.close();
        file.remove();
        return false;
    }
    // No recorded mode leaves the file as the user's defaults make it.
    if (entry.entryPermissions)
        file.setPermissions(entry.entryPermissions);
    file.close();
    return true;
}

bool Extractor::applyFolderPermissions()
{
    // Deepest first, so a folder closed to writing does not stop its children.
    std::sort(m_folderPermissions.begin(), m_folderPermissions.end(),
              [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[path, permissions] : std::as_const(m_folderPermissions)) {
        if (!QFile::setPermissions(path, permissions)) {
            qWarning("QZip: Cannot set the permissions of %s", qUtf8Printable(path));
            return false;
        }
    }
    return true;
}
} // namespace

ZipReader::ZipReader(const QString &fileName, QIODevice::OpenMode mode)
{
    auto *file = new QFile(fileName);
    d = std::make_unique<ZipReaderPrivate>(file, true);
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
    data.reserve(std::min<qint64>(d->entryHeaders.at(index).field32(CentralUncompressedSize),
                                  MaxReservation));
    const bool complete = d->readEntryData(index, [&data](const char *bytes, qint64 size) {
        data.append(bytes, size);
        return true;
    });
    return complete ? data : QByteArray();
}

bool ZipReader::extractAll(const QString &destinationDir) const
{
    d->scanFiles();
    if (!d->directoryComplete) {
        qWarning("QZip: Cannot extract an archive whose directory could not be read");
        return false;
    }
    const QList<FileInfo> entries = fileInfoList();
    if (entries.isEmpty())
        return true;
    if (!QDir().mkpath(destinationDir)) {
        qWarning("QZip: Cannot create the destination folder %s", qUtf8Printable(destinationDir));
        return false;
    }
    const QString root = QFileInfo(destinationDir).canonicalFilePath();
    if (root.isEmpty())
        return false;
    Extractor extractor(d.get(), root);
    return extractor.run(entries);
}

ZipReader::Status ZipReader::status() const
{
    return d->status;
}

void ZipReader::close()
{
    d->device->close();
}
