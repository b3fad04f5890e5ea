// The installer's one seam for tests of an interrupted update: it ends itself at once, as a crash or a
// power cut would end it, when HALVANE_INSTALLER_HALT names a point it reaches ("POINT" or "POINT:N",
// the N-th time; the first by default). Nothing is cleaned up and the exit code is 1067.
#pragma once

namespace installer {

// Points: "backup" (an entry's old copy made, not yet in the backup's record), "copy" (a file of the
// update copied into the program folder, a folder's files one by one), "finished" (the copy finished
// and recorded, the backup not yet deleted), "putback" (an entry put back), "discard" (a place of the
// backup deleted), "service" (the service program started, its answer not yet waited for). The
// installer runs on one thread: the counts are not guarded.
void HaltPoint(const char* point);

}  // namespace installer
