/*
 * Ignores SIGXFSZ and lowers the soft file-size limit, keeping the hard one. Destruction restores
 * the limit if it was changed, and the old handler.
 */
#include "filesizelimit.h"

#include <csignal>

namespace TestSupport {

FileSizeLimit::FileSizeLimit(rlim_t limit)
    : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN))
{
    if (::getrlimit(RLIMIT_FSIZE, &m_old) != 0)
        return;
    const rlimit lowered{limit, m_old.rlim_max};
    m_isSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_isSet)
        ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
}

} // namespace TestSupport
