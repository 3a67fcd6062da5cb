#pragma once

#include <QString>

namespace Launcher::Internal {

// Whether the picture in file may be decoded at the size a screen shows it. Not when the file
// is no regular one (reading a pipe waits for a writer, holding the thread that reads it), nor
// when the picture, decoded whole, exceeds Qt's limit for one picture
// (QImageReader::allocationLimit): decoding it at a smaller size skips that check, which refuses
// decompression bombs. A file that is missing or cannot be read says nothing against it.
bool isShowableLogo(const QString &file);

} // namespace Launcher::Internal
