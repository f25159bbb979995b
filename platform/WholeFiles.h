#pragma once
// Files that appear whole or not at all, under names that never replace
// anything: the pieces, and the durable write that joins them. Plain POSIX;
// results rather than exceptions, so that each caller words its own errors.

#include <cstdint>
#include <functional>
#include <string>

namespace pelicore::files {

// Whether anything has the name, a link that points nowhere included. A name
// that cannot even be looked at counts as free: creating the file then fails
// and says so.
bool Exists(const std::string& Path);

// Moves From to To unless To exists; false with errno EEXIST when it does.
// File systems without the no-replace rename get a hard link and an unlink
// instead, which fail the same way.
bool MoveWithoutReplacing(const std::string& From, const std::string& To);

// Writes all Length bytes, going on after a short write or a signal; false
// when the system fails (a full disk).
bool WriteAll(int Fd, const void* Data, std::size_t Length);

// The folder of a path ("." for a bare name), and syncing it, which makes a
// rename into it durable. A folder that cannot be synced loses nothing
// already in place, only the sureness of it.
std::string FolderOf(const std::string& Path);
void SyncFolder(const std::string& Folder);

enum class Placing {
  NoReplace,  // the first free name of the candidates
  Replace,    // over the first candidate, for a file that is rewritten whole
};

enum class Outcome {
  Written,
  CannotCreate,  // no temporary file in the folder, or the move failed
  CannotWrite,   // writing or syncing failed
  Taken,         // every candidate was taken
};

struct Written {
  Outcome Result;
  std::string Path;  // where the file went, else the first free candidate
};

// Writes a file durably: Fill writes the content to a new temporary file in
// Folder (named Prefix and a random part; Mode less the umask), which is
// synced, closed and moved to Candidate(0), Candidate(1), ... (the first that
// is free; NoReplace), and the folder synced. Candidate returns full paths,
// the empty text when there are no more. Nothing is left behind on failure,
// also when Fill throws (which the caller then sees).
Written WriteDurably(const std::string& Folder, const std::string& Prefix, unsigned Mode,
                     const std::function<bool(int Fd, const std::string& TempPath)>& Fill,
                     const std::function<std::string(std::int64_t N)>& Candidate, Placing How = Placing::NoReplace);

}  // namespace pelicore::files
