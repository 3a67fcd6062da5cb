#pragma once

// Safe extraction, the archive's security boundary: whatever its entry names
// and links say, an archive writes below its destination folder and nowhere
// else.

#include "zipreader.h"

#include <QList>
#include <QString>

#include <functional>

namespace Zip::Internal {

// Takes an entry's bytes chunk by chunk; returning false stops the reading.
using DataSink = std::function<bool(const char *data, qint64 size)>;
// Hands the bytes of the entry at an index to a sink; false when they are
// refused or cut short.
using EntryDataReader = std::function<bool(int index, const DataSink &sink)>;

// Makes the destination folder and writes the entries (the archive's entries
// in its order, read by index) into it. False at the first entry refused or
// not written.
bool extractEntries(const QString &destinationDir, const QList<ZipReader::FileInfo> &entries,
                    const EntryDataReader &readEntryData);

} // namespace Zip::Internal
