// The VFS the machine's databases are opened through: the system's own, but
// a WAL file's frames are gathered and written in one piece when their
// commit is complete (a commit of a few pages was one write per frame header
// and one per page). What reaches the file, and when other connections see a
// commit, is as without it.
#pragma once

namespace orb::win32::db {

// The VFS's name, registered on first use; null when it cannot be (the
// system's VFS is used then).
const char* GatheringVfs();

}  // namespace orb::win32::db
