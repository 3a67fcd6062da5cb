#pragma once

#include <sys/resource.h>

namespace TestSupport {

// While it lives, no file of this process grows beyond limit bytes: a write beyond it fails as on
// a full disk, with the system's reason ("File too large"), instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_isSet; }

private:
    void (*m_oldHandler)(int);
    rlimit m_old{};
    bool m_isSet = false;
};

} // namespace TestSupport
