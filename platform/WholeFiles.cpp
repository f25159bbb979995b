/*
 * Writes a file durably: the content goes into a new temporary file in Folder, is flushed to disk,
 * and is then renamed over the target or moved to the first free name Candidate gives, after which
 * the folder is synced. TemporaryFile unlinks the temporary on every early return or exception
 * until Keep is called after the move.
 */
#include "platform/WholeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace pelicore::files {

namespace {

// A new file in Folder that nobody else has, opened for writing.
int CreateTemporary(const std::string& Folder, const std::string& Prefix, unsigned Mode, std::string& Path) {
  // One generator per thread, seeded once, so threads never share its state; each try formats 64
  // random bits as 16 hex digits, which with the terminator fill Part[17].
  static thread_local std::mt19937_64 Random{std::random_device{}()};
  for (int Try = 0; Try < 100; ++Try) {
    char Part[17];
    std::snprintf(Part, sizeof Part, "%016llx", static_cast<unsigned long long>(Random()));
    // An empty Folder gives "./" plus the name, "a" gives "a/" plus the name, and "a/" is kept as
    // it is.
    Path = Folder.empty() ? "./" : Folder.ends_with('/') ? Folder : Folder + "/";
    Path += Prefix + Part;
    int Fd = -1;
    do {
      // O_EXCL fails with EEXIST when the name exists, and O_NOFOLLOW refuses a symlink in its
      // place.
      Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(Mode));
    } while (Fd < 0 && errno == EINTR);
    // Only a name clash leads to another try; any other error returns -1 with errno kept, and so
    // do 100 clashes in a row.
    if (Fd >= 0 || errno != EEXIST) return Fd;
  }
  return -1;
}

// Removes the temporary file unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string Path) : FPath(std::move(Path)) {}
  ~TemporaryFile() {
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return FPath; }
  void Keep() { FPath.clear(); }

 private:
  std::string FPath;
};

}  // namespace

bool Exists(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}

bool MoveWithoutReplacing(const std::string& From, const std::string& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the flag is unsupported; link then fails with EEXIST when To exists,
  // which keeps the no-replace rule.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(From.c_str(), To.c_str()) != 0) return false;
  ::unlink(From.c_str());
  return true;
}

bool WriteAll(int Fd, const void* Data, std::size_t Length) {
  const char* Next = static_cast<const char*>(Data);
  while (Length > 0) {
    const ssize_t N = ::write(Fd, Next, Length);
    if (N < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin forever.
    if (N <= 0) return false;
    Next += N;
    Length -= static_cast<std::size_t>(N);
  }
  return true;
}

std::string FolderOf(const std::string& Path) {
  const std::size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

void SyncFolder(const std::string& Folder) {
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) return;
  ::fsync(Dir);
  ::close(Dir);
}

Written WriteDurably(const std::string& Folder, const std::string& Prefix, unsigned Mode,
                     const std::function<bool(int Fd, const std::string& TempPath)>& Fill,
                     const std::function<std::string(std::int64_t N)>& Candidate, Placing How) {
  // Looking first lets a failure name the file the caller would have got.
  std::int64_t N = 0;
  std::string Target = Candidate(N);
  if (How == Placing::NoReplace)
    while (!Target.empty() && Exists(Target)) Target = Candidate(++N);
  if (Target.empty()) return {Outcome::Taken, Candidate(0)};

  std::string TempPath;
  const int Fd = CreateTemporary(Folder, Prefix, Mode, TempPath);
  if (Fd < 0) return {Outcome::CannotCreate, Target};
  TemporaryFile Temp(TempPath);
  bool Ok = false;
  try {
    Ok = Fill(Fd, TempPath) && ::fsync(Fd) == 0;
  } catch (...) {
    ::close(Fd);
    throw;
  }
  // close runs even when Ok is already false.
  Ok = ::close(Fd) == 0 && Ok;
  if (!Ok) return {Outcome::CannotWrite, Target};

  if (How == Placing::Replace) {
    if (::rename(Temp.Path().c_str(), Target.c_str()) != 0) return {Outcome::CannotCreate, Target};
  } else {
    // Another program may take the name between the look above and the move.
    while (!MoveWithoutReplacing(Temp.Path(), Target)) {
      // EEXIST means the name was taken after the look above; any other error ends the move.
      if (errno != EEXIST) return {Outcome::CannotCreate, Target};
      Target = Candidate(++N);
      if (Target.empty()) return {Outcome::Taken, Candidate(0)};
    }
  }
  Temp.Keep();
  // Syncs the folder so that the new entry itself reaches the disk.
  SyncFolder(Folder.empty() ? "." : Folder);
  return {Outcome::Written, Target};
}

}  // namespace pelicore::files
