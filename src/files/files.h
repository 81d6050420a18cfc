#pragma once
// The six file commands on the working folder (see workfolder/paths.h for its rules and
// workfolder/transfer.h for pieces and range reads).
#include "framework/command.h"

namespace kivo_desktop::files {

// ---- Commands (main thread)

void kivo_list(framework::CommandCall call);
void kivo_read(framework::CommandCall call);
void kivo_write(framework::CommandCall call);
void kivo_folder(framework::CommandCall call);
void kivo_delete(framework::CommandCall call);
void kivo_show(framework::CommandCall call);

}  // namespace kivo_desktop::files
