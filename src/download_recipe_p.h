#pragma once

#include "tasking/tasktree.h"

class AssetDownloaderData;

namespace Launcher::Internal {

// The recipe of one download run: the assets file, its parse, then (unless every file it names
// is present) the archive, the files and their copies into the local download folder.
Tasking::Group downloadRecipe(AssetDownloaderData *data);

} // namespace Launcher::Internal
