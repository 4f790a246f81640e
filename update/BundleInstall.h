// Putting a new bundle in the running bundle's place so that a crash at any moment leaves a bundle
// that runs: the new one is copied, complete and synced, beside the old one ("….app.partial", then
// "….app.staged" once whole), the two are exchanged in one step, and only then does the old one go
// to the trash. A start that finds what an install left behind tidies it up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/UniqueFd.h"
#include "platform/Platform.h"

namespace folvane {

// Beside the bundle: the copy being made, and the whole copy (after the exchange: the old bundle).
std::string PartialBundle(const std::string& bundle);
std::string StagedBundle(const std::string& bundle);

// Called at each step of an install with the step's name ("staging", "copy" after every file and
// every few MiB, "synced", "staged", "exchanged", "trashed", "erased"); none in the program.
using InstallPoint = std::function<void(const char* point)>;

// Copies the candidate to the staged bundle beside the bundle, every file and folder synced.
// Blocks (run it off the main thread). Done, else the error's description; nothing is left beside
// the bundle after a failure.
Done StageBundle(const std::string& candidate, const std::string& bundle, const InstallPoint& at = {});

// Puts the staged bundle in the bundle's place (an exchange in one step; a rename when the bundle
// is gone or its file system cannot exchange), then the old one to the trash and out of it. Done,
// else the update's failure message; after a failure the bundle is the old one.
Done SwapInStagedBundle(const std::string& bundle, Trash& trash, const InstallPoint& at = {});

// An advisory lock on a folder, held while the descriptor is: a descriptor when taken, none when
// another process holds it (or the folder cannot be opened). An update holds the bundle's folder
// (no other process may update that bundle) and its working folder (no start removes it).
UniqueFd LockFolder(const std::string& folder);
UniqueFd LockBundleFolder(const std::string& bundle);

// At the start, before anything needs the bundle: removes a half-copied bundle beside it, removes
// a staged one beside a bundle that is there, puts a staged one in the place of a bundle that is
// gone, and removes the working folders of updates that died in the temporary folder. What another
// process's update holds stays. Each step it takes is logged.
void RecoverInterruptedUpdate(const std::string& bundle, const std::string& temp);

// The working folders of updates in the temporary folder: "folvane-library-update-" and a UUID.
inline constexpr const char* kWorkingFolderPrefix = "folvane-library-update-";

}  // namespace folvane
