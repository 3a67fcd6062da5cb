#pragma once

#include <QString>

namespace Launcher::Internal {

// Whether the picture in file, decoded whole, stays within Qt's limit for one picture
// (QImageReader::allocationLimit). Decoding it at a smaller size skips Qt's own check, which
// refuses decompression bombs. A file that cannot be read says nothing against it.
bool fitsImageAllocationLimit(const QString &file);

} // namespace Launcher::Internal
