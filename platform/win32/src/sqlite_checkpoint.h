// Checkpoints of a database's write-ahead log taken off its writers' way.
//
// SQLite checkpoints a connection's log itself once a commit leaves it 1000
// pages long: that commit's caller then waits while the log is synced,
// its pages are copied into the database and the database is synced, which
// on a busy disk takes tens of milliseconds. A connection handed to
// CheckpointAside has that work done by a thread of its process instead, on
// a connection of its own: a commit only asks for it and returns. What a
// commit promises does not change: it is in the log when it returns (a
// process killed right after keeps it), and the log is synced at each
// checkpoint as before.
//
// The log can be started again from its beginning only by a writer that
// finds every page of it copied; while commits keep coming, some are always
// left by the time the thread's checkpoint ends. The next commit after it
// copies those few itself (two short syncs), unless they are many (the
// thread is asked again). A log that the thread cannot keep short (it
// could not run, or another process holds it back) is checkpointed by its
// writer once it is four times as long, as SQLite itself would have done.
// A fork() waits for the thread's checkpoint under way to end (its child
// would otherwise find SQLite's locks held by a thread it does not have);
// a forked child that writes has a thread of its own.
#pragma once

#include <string>

#include "sqlite_db.h"

namespace orb::win32::db {

// Log pages past which a checkpoint is asked for (SQLite's own default).
inline constexpr int kCheckpointPages = 1000;
// Pages left since the thread's checkpoint that the next commit copies
// itself; more are left to the thread again.
inline constexpr int kCatchUpPages = 256;
// Log pages past which a commit checkpoints the log itself.
inline constexpr int kMostPages = 4 * kCheckpointPages;

// Has the connection's log checkpointed aside from now on (for as long as
// the connection is open). Called once per connection, as it is opened.
void CheckpointAside(Database& db);

// The databases below a folder let go (a machine root no longer used, whose
// files are about to be removed): a checkpoint of theirs under way ends
// before this returns, and none asked of them is begun any more.
void LetGoCheckpointsUnder(const std::string& folder);

}  // namespace orb::win32::db
