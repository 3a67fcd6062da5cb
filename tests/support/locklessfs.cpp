// A file system that cannot lock files, as some network shares: a folder mounted through FUSE
// whose every file refuses flock() with the given error, passing everything else through.
//   locklessfs BACKING_FOLDER MOUNT_POINT ERROR_NUMBER
// Runs in the foreground until it is ended by a signal, which unmounts it.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The prefix that turns a FUSE path into a backing path; FUSE paths start with '/', so "/a/b"
// becomes s_backing + "/a/b".
std::string s_backing;
// The error every flock() reports, set from the third argument.
int s_lockError = ENOLCK;

std::string backed(const char *path)
{
    return s_backing + path;
}

// Converts the libc failure value -1 to FUSE's negative errno; other values pass through, such as
// the byte counts of read and write.
int result(int value)
{
    return value < 0 ? -errno : value;
}

// Uses the open handle when FUSE passes one, and lstat otherwise so that a link is reported as
// itself.
int getattrOf(const char *path, struct stat *status, fuse_file_info *file)
{
    return result(file ? ::fstat(int(file->fh), status) : ::lstat(backed(path).c_str(), status));
}

// Passes every entry of the backing folder with no attributes or offsets, so FUSE gets the whole
// folder in one call.
int readdirOf(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    DIR *folder = ::opendir(backed(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(folder);
    return 0;
}

int openFile(const char *path, fuse_file_info *file)
{
    // The caller's open flags go to the backing file unchanged. Its descriptor is kept in fh for
    // read, write, sync and release.
    const int handle = ::open(backed(path).c_str(), file->flags);
    if (handle < 0)
        return -errno;
    file->fh = uint64_t(handle);
    return 0;
}

int createFile(const char *path, mode_t mode, fuse_file_info *file)
{
    const int handle = ::open(backed(path).c_str(), file->flags, mode);
    if (handle < 0)
        return -errno;
    file->fh = uint64_t(handle);
    return 0;
}

int readFile(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    // pread and pwrite take an explicit offset, so the descriptor's own position is never used.
    return result(int(::pread(int(file->fh), buffer, size, offset)));
}

int writeFile(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    return result(int(::pwrite(int(file->fh), buffer, size, offset)));
}

int releaseFile(const char *, fuse_file_info *file)
{
    ::close(int(file->fh));
    return 0;
}

int syncFile(const char *, int dataOnly, fuse_file_info *file)
{
    return result(dataOnly ? ::fdatasync(int(file->fh)) : ::fsync(int(file->fh)));
}

int refuseLock(const char *, fuse_file_info *, int)
{
    // Both locking and unlocking fail, whatever the operation asks; this is the one way the mount
    // differs from its backing folder.
    return -s_lockError;
}

int truncateFile(const char *path, off_t size, fuse_file_info *file)
{
    return result(file ? ::ftruncate(int(file->fh), size) : ::truncate(backed(path).c_str(), size));
}

int makeFolder(const char *path, mode_t mode)
{
    return result(::mkdir(backed(path).c_str(), mode));
}

int removeFolder(const char *path)
{
    return result(::rmdir(backed(path).c_str()));
}

int removeFile(const char *path)
{
    return result(::unlink(backed(path).c_str()));
}

int renameEntry(const char *from, const char *to, unsigned int flags)
{
    // Rename flags (no-replace, exchange) are refused, since plain rename() cannot honour them.
    return flags ? -EINVAL : result(::rename(backed(from).c_str(), backed(to).c_str()));
}

int changeMode(const char *path, mode_t mode, fuse_file_info *)
{
    return result(::chmod(backed(path).c_str(), mode));
}

int changeTimes(const char *path, const timespec times[2], fuse_file_info *)
{
    return result(::utimensat(AT_FDCWD, backed(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int makeLink(const char *target, const char *path)
{
    return result(::symlink(target, backed(path).c_str()));
}

int readLink(const char *path, char *buffer, size_t size)
{
    // One byte is kept for the terminator FUSE expects; a longer target is cut to size - 1 bytes.
    const ssize_t length = ::readlink(backed(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int fileSystemStatus(const char *path, struct statvfs *status)
{
    return result(::statvfs(backed(path).c_str(), status));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BACKING_FOLDER MOUNT_POINT ERROR_NUMBER\n", argv[0]);
        return 2;
    }
    s_backing = argv[1];
    // A non-numeric argument gives 0, and then flock reports success.
    s_lockError = std::atoi(argv[3]);
    // Zero-initialised, so every operation not set stays null and libfuse reports it as
    // unsupported.
    fuse_operations operations{};
    operations.getattr = getattrOf;
    operations.readdir = readdirOf;
    operations.open = openFile;
    operations.create = createFile;
    operations.read = readFile;
    operations.write = writeFile;
    operations.release = releaseFile;
    operations.fsync = syncFile;
    operations.flock = refuseLock;
    operations.truncate = truncateFile;
    operations.mkdir = makeFolder;
    operations.rmdir = removeFolder;
    operations.unlink = removeFile;
    operations.rename = renameEntry;
    operations.chmod = changeMode;
    operations.utimens = changeTimes;
    operations.symlink = makeLink;
    operations.readlink = readLink;
    operations.statfs = fileSystemStatus;
    // Foreground keeps this process the one its parent started, so a signal to it unmounts the
    // file system. Single-threaded runs the handlers one at a time.
    char foreground[] = "-f";
    char singleThreaded[] = "-s";
    char *arguments[] = {argv[0], foreground, singleThreaded, argv[2], nullptr};
    // The count leaves out the terminating null entry.
    return fuse_main(4, arguments, &operations, nullptr);
}
