/*
 * Cleans up on scope exit: a directory that was made but not finished is removed, and the outcome
 * is added to the failure's message.
 */
#include "commands/unfinished_guest.h"

#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"

namespace korvel {

UnfinishedGuest::~UnfinishedGuest() {
  // Without the made_ test, a failure before the directory was made would delete a guest that
  // already existed.
  if (!made_ || finished_) return;
  std::string failedPath;
  if (removeTree(vmDir(name_), &failedPath) == 0) {
    addFailureNote("The unfinished guest " + name_ + " was removed.");
  } else {
    addFailureNote("The unfinished guest " + name_ + " could not be removed (" + failedPath +
                   "); `korvel-se delete " + name_ + "` removes it.");
  }
}

}  // namespace korvel
