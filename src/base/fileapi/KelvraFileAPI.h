// The one place where the engine touches files by name: existence and size queries, folder
// creation, renames that never lose a file, free space, removable drives, the emptying of a
// destination folder, the temporary names of pieces and outputs, the rule for names the user
// gives (what may be written where a device, a FIFO or a link lies), and the stream classes over
// file descriptors that the engines read and write through.
//
// Every routine takes UTF-8 paths (Linux names are bytes and need no conversion). The Boolean
// routines report failure by their result and never throw; the classes throw std::system_error
// carrying the errno and the path. Stateless apart from the test seams below; any thread may call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvra {

// ---- Names ---------------------------------------------------------------------------------

// UTF-16 form of a UTF-8 text (invalid bytes become U+FFFD). Linux's file calls take UTF-8, so
// this serves only counting and interfaces that want UTF-16.
std::u16string Utf8ToWide(std::string_view text);
// Linux has no long-path prefix: the path comes back unchanged.
std::string LongPath(const std::string& path);
// The path made absolute without following links: the working folder in front of a relative
// path, empty and "." components dropped, no trailing "/" ("/" for the root). ".." stays as
// written: through a link only the file system knows where it leads.
std::string AbsolutePath(const std::string& path);

// ---- Queries and simple operations -----------------------------------------------------------

// A non-folder entry exists (links followed; a dangling link counts, as it takes the name);
// false for "".
bool LongFileExists(const std::string& path);
bool LongDirectoryExists(const std::string& path);  // a folder exists (links followed); false for ""
// Creates the folder and its missing parents (mode 0777 less umask). True when it exists after;
// when a folder could not be made, false with errno telling why.
bool LongForceDirectories(const std::string& folder);
bool LongDeleteFile(const std::string& path);
// Plain rename that never replaces an existing target (renameat2 RENAME_NOREPLACE, else
// link + unlink).
bool LongRenameFile(const std::string& oldPath, const std::string& newPath);
// Size of a regular file; -1 for "", a failed query or a folder.
int64_t LongFileSize(const std::string& path);
// Whether a new file can be made in the existing folder: creates a test file exclusively
// (".kelvra-write-test.tmp", another name when that one is taken, so no file of the user's is
// ever touched) and removes it at once. False when the folder is missing or refuses the file.
bool FolderAcceptsNewFile(const std::string& folder);

// Directory enumeration. The pattern is a folder, a delimiter and a name pattern matched on the
// exact bytes of the name: "*" any run of bytes, "?" one byte, every other byte only itself (as
// in Windows patterns, "[" and "\\" are ordinary: "movie [2020].*" finds "movie [2020].mkv").
// "." and ".." are never returned. Folders, and links to folders, are returned only when the
// attribute mask holds kFaDirectory. A link is never followed for its attr (kFaSymLink, never
// kFaDirectory, so walks do not enter it); its size is that of the regular file it points to.
constexpr uint32_t kFaReadOnly = 0x01;
constexpr uint32_t kFaHidden = 0x02;
constexpr uint32_t kFaSysFile = 0x04;
constexpr uint32_t kFaDirectory = 0x10;
constexpr uint32_t kFaArchive = 0x20;
constexpr uint32_t kFaSymLink = 0x400;
constexpr uint32_t kFaAnyFile = 0x1FF | kFaSymLink;

struct TSearchRec {
  std::string name;        // plain name, no folder
  int64_t size = 0;        // bytes; 0 for folders
  uint32_t attr = 0;       // derived Windows-style bits (see LongFileGetAttr)
  timespec mtime{};        // last write time
  // Enumeration state; owned by the record until LongFindClose.
  void* handle = nullptr;
  std::string folder;
  std::string namePattern;
  uint32_t attrMask = 0;
};
// 0 and the first match, or an errno value (ENOENT when nothing matches).
int LongFindFirst(const std::string& pattern, uint32_t attrMask, TSearchRec& rec);
int LongFindNext(TSearchRec& rec);
void LongFindClose(TSearchRec& rec);

// Creates (replaces) the file for writing, never through a link (O_NOFOLLOW); returns the
// descriptor or -1. Used for write tests.
int LongFileCreate(const std::string& path);
// Opens an existing file; mode is the access index of TFileAccess. Descriptor or -1.
int LongFileOpen(const std::string& path, int mode);
// Derived attribute bits: kFaArchive for files, kFaDirectory for folders, kFaReadOnly when the
// owner has no write bit, kFaHidden when the name starts with "."; -1 when the query fails.
int64_t LongFileGetAttr(const std::string& path);
// The same bits from a status already read (st) and the entry's name: the one rule by which
// every program reports read-only, hidden and folder.
uint32_t FileAttrFromStat(const struct stat& st, const std::string& name);
// Applies kFaReadOnly to the owner/group/other write bits; 0 or an errno value.
int LongFileSetAttr(const std::string& path, uint32_t attr);
// Sets the last-write time (access time too); 0 or an errno value.
int LongFileSetDate(const std::string& path, const timespec& mtime);
// Gives an open file a last-write time (the access time is left as it is) and permission bits
// through its descriptor, so that a link put in the file's place since it was opened is never
// followed. mtime null keeps the times, mode -1 keeps the bits. path names the file for the
// fault hook only. Both are tried; 0 or the first errno value.
int SetOpenFileDateAndMode(int fd, const std::string& path, const timespec* mtime, int mode);

// Bytes available to the caller on the file system that holds the path (f_bavail * f_frsize).
// Throws std::system_error when the query fails.
int64_t LongFreeBytes(const std::string& path);

// True when the path lies on a removable disk or a USB disk, as sysfs reports it for the block
// device holding the path (the partition's parent disk decides).
bool IsRemovableDrive(const std::string& path);
// Tests point the sysfs lookups at a fake tree ("" restores /sys).
void SetSysfsRootForTests(const std::string& root);

// Empties and removes a folder: to the trash (GIO, loaded at run time; false when it is missing or
// refuses) when asked, else by a walk that never follows links (a link, even to a folder, is
// removed as a file; a link given as the folder itself is refused). Failures are remembered and
// the walk goes on; true only when nothing failed.
bool DeleteFolder(const std::string& folder, bool toRecycleBin);
// Gives a finished temporary file its final name, replacing an existing target atomically
// (rename(2)); copies only across devices, into a temporary name renamed at the end, so that a
// failure never loses the old target nor the source. The copy keeps the source's permission bits
// and dates, as a rename would; copied tells whether it was used. A target that is a device
// node, a FIFO or a socket is never renamed over: false with errno EINVAL.
bool MoveOrCopyFile(const std::string& source, const std::string& target, bool& copied);
// The temporary name of a piece or rebuilt file: path + ".kvpart", shortened with a hash when the
// file name would pass 255 bytes.
std::string TempPieceName(const std::string& path);

// A run holds an advisory lock (flock) on every temporary it writes, from its creation until it
// is renamed or removed, so that the clean-up of another run in the same folder never takes a
// temporary that is still being written. The lock goes with the descriptor: closing it, or the
// death of the run, releases it.
// Takes the lock on a temporary just created on fd, without waiting. False with errno set when
// another run's clean-up holds it (EWOULDBLOCK) or the file system refuses.
bool HoldTemporary(int fd);
enum class TTemporaryRemoval {
  Removed,  // nobody held it: removed
  Held,     // a live run holds it: left in place
  Missing,  // no such file (any more)
  Failed,   // it could not be removed
};
// Removes a temporary left by a run that no longer holds it. The file is opened for writing
// without following a link and without blocking, locked without waiting, and its name removed
// only while the name still leads to the file locked, so that a temporary another run has
// created since is never taken. Under the name, a link or any other entry but a regular file or
// a folder is removed as it is (no run writes through one). Whatever cannot be checked stays and
// answers Failed with errno set: a refused open, a folder, a lock refused for any reason but
// another holder.
TTemporaryRemoval RemoveUnheldTemporary(const std::string& path);
// Whether path (a link not followed) still names the file open on fd: same device and inode.
bool NamesOpenFile(const std::string& path, int fd);
// Whether two names, links followed (descriptor names too: "/dev/fd/3" is what lies behind it),
// lead to one file or folder: same device and inode, so that links and hard links count. A name that
// leads nowhere is no file of the other.
bool SameFile(const std::string& a, const std::string& b);

enum class THeldTemporaryResult {
  Created,             // fd is the new temporary, held
  AnotherRunWrites,    // a live run holds a temporary of that name, or created one since
  AnotherRunReplaced,  // another run's clean-up took the new one before it could be held
  StaleStays,          // an earlier run's temporary could not be removed; err says why
  Failed,              // the temporary could not be created; err says why
};
struct THeldTemporary {
  THeldTemporaryResult result = THeldTemporaryResult::Failed;
  int fd = -1;  // Created: the caller's to close (read and write)
  int err = 0;  // StaleStays, Failed: the errno value
};
// Makes the temporary a run writes under path: removes an earlier run's that nobody holds
// (RemoveUnheldTemporary), creates the file exclusively and never through a link, and holds it
// (HoldTemporary) until the caller renames or removes it.
THeldTemporary CreateHeldTemporary(const std::string& path);

// ---- Names the user gives -------------------------------------------------------------------

// What a name holds, for a program about to write it (or to read a file of the user's own).
// "Created or replaced" is a regular file's fate only: no writer of the layer ever unlinks,
// renames over or truncates a device node, a FIFO or a socket.
enum class TTargetKind {
  Missing,  // nothing (or a dangling link, which is replaced itself): the file is created
  File,     // a regular file; also a name that cannot be examined (the write then says why)
  Link,     // a link that is not followed: followLink is off, or along its chain a link lies in a
            // sticky folder everyone may write to and belongs neither to the user nor to the
            // folder's owner (someone else planted it). Writes replace the link itself; reads
            // take it as no file
  Stream,   // a character device or a FIFO: written in place, as the shell's ">" writes; and
            // whatever stands for a descriptor of the program's own (ProgramDescriptorOf), which
            // is written through that descriptor as the shell opened it
  Refused,  // a folder, a block device, a socket (but standard output or error), a descriptor
            // the program opened itself, the declared protocol channel, or a device or FIFO that
            // someone else left in such a shared folder: never written, and why says so
};
struct TTarget {
  TTargetKind kind = TTargetKind::Missing;
  // The name to write: path itself, or for a followed link the file it leads to (the canonical
  // path of a regular file; a stream keeps path, which the kernel resolves, "/dev/stdout" too).
  std::string path;
  // Refused: the reason, worded to follow the path in a message ("it is a socket, not a file").
  std::string why;
};
// The one rule for names the user gives, shared by every writer and by readers of the user's
// own files (a link of the Link kind is read as no file). followLink false takes every link as
// Link. Never fails: a name that cannot be examined is File, and its write reports why.
TTarget ExamineTarget(const std::string& path, bool followLink);
// Opens a Stream target for writing as the shell's ">" does: neither created nor truncated, no
// controlling terminal. A FIFO that no program reads is refused at once (ENXIO) rather than
// waited on, and a name that is no character device or FIFO once open is refused (EINVAL).
// A name of a descriptor of the program's own is not opened anew: the descriptor is duplicated,
// so that the bytes go where the shell points it, after what was written there before and
// appended where it appends; one open for reading only is refused (EBADF).
// Returns the descriptor, or -1 with errno set and the reason in *why (may be null).
int OpenStreamTarget(const std::string& path, std::string* why = nullptr);
// The descriptor the program was given that a name stands for, or -1: a name in the process's
// descriptor folder ("/proc/self/fd/N", "/dev/fd/N"), also at the end of links ("/dev/stdout",
// "/dev/stderr", "/dev/stdin"), of a descriptor it inherited (0-2, and those open when the process
// started; one it opened itself is no such descriptor, and ExamineTarget refuses its name); or,
// by identity (device and inode), a file, pipe, FIFO or socket
// that is the program's standard output, error or input (in that order of preference). A
// character device is the same device whichever descriptor writes it ("/dev/null" named while
// standard input reads it too), so only its name ties it to a descriptor.
int ProgramDescriptorOf(const std::string& path);
// For a program that speaks a protocol on its standard input and output (requests in, answers
// out): declares them, with standard error, its channel, once at start-up before any file is
// named. From then on the layer never writes into nor reads from a name that stands for one of
// them (ProgramDescriptorOf: by name or identity): ExamineTarget refuses it, and every open and
// rename of the layer by name fails with EINVAL. Data written there would pass for answers, and
// data read from there would be taken from the requests (or come back as requests).
void DeclareStandardStreamsChannel();
// Whether path stands for the declared channel; false in a program that declared none.
bool IsProtocolChannel(const std::string& path);
// The reason IsProtocolChannel gives, worded to follow the path in a message.
inline constexpr char kProtocolChannelWhy[] = "it is the program's own input or output, not a file";

// How ReplaceFileWhole treats the file it replaces.
struct TReplaceFileOptions {
  // Permission bits of the result; -1 keeps those of the regular file replaced, or gives a new
  // file 0666 less the umask.
  int mode = -1;
  // When path is a symbolic link: false replaces the link itself, so that a link planted in a
  // shared folder never redirects the write; true writes the file it points to and keeps the
  // link (a user's own configuration files, the files the user names). A dangling link is
  // replaced either way, and so is a link that another user left in a sticky folder everyone may
  // write to (/tmp and the like): along the chain, a link there is followed only when the user or
  // the folder's owner owns it (ExamineTarget).
  bool followLink = false;
  // When path is a character device or a FIFO: false refuses it (a file of the program's own is
  // never one); true writes the bytes into it in place, as the shell's ">" does, without
  // temporary, mode or flush (a log or a text the user named: "/dev/stdout" and a FIFO are
  // useful there). Folders, block devices and sockets are refused either way.
  bool writeStreams = false;
  // When path is a regular file or missing: true writes it as the shell's ">" does instead of
  // through a temporary renamed over it, so that it works where the user may write the file but
  // not its folder, and the file keeps its owner, mode and other names (hard links: each of them
  // shows the new content). An existing file is opened (read and write, never through a link),
  // handed to mayOverwrite, and only when that agrees is its space reserved for the new content,
  // then written from the start and cut to it, keeping its mode (mode is not applied); a missing
  // one is created exclusively (0666 less the umask, or mode) and removed again when its write
  // fails. Unlike the rewrite through a temporary, a write error other than a full disk (an I/O
  // error, a file-size limit, a crash) can leave an existing file part old, part new: meant for
  // logs and texts the user names, never for data.
  bool inPlace = false;
  // With inPlace, asked about an existing regular file open on fd (offset 0; read it with
  // pread): false refuses it with the reason in *why, and nothing is written (errno EEXIST).
  // Empty: any file may be written.
  std::function<bool(int fd, std::string* why)> mayOverwrite;
  // Writing into a stream: asked while the write waits for a reader that takes nothing (see
  // TStreamWriter); true ends the write, which then fails with ECANCELED. Empty: never stops.
  std::function<bool()> stopRequested;
};
// Rewrites a whole file so that a crash, a full disk or a refused rename leaves either the old
// file or the new one, never a part of either: the bytes go to a fresh temporary name in the same
// folder ("<name>.<16 hex digits>.tmp", the name cut on a character boundary to fit 255 bytes),
// created with O_CREAT|O_EXCL|O_NOFOLLOW, are flushed with fsync and renamed over path (rename(2)
// replaces atomically); the folder is flushed after. The temporary is removed on any failure.
// What lies under path decides first (ExamineTarget and the options above).
// False with "Unable to replace file "<path>": <reason>" in *err (may be null), the reason alone
// in *reason (may be null; for a message of the caller's that names the path itself) and errno
// set (EINVAL, or EISDIR for a folder, when the name is refused).
bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* err);
bool ReplaceFileWhole(const std::string& path, std::string_view bytes,
                      const TReplaceFileOptions& options, std::string* err,
                      std::string* reason = nullptr);
// The same with the content of another file, which must be a regular file (a copy that creates
// or replaces path without ever exposing a partial file under that name).
bool ReplaceFileWithCopy(const std::string& path, const std::string& source,
                         const TReplaceFileOptions& options, std::string* err,
                         std::string* reason = nullptr);

// ---- Durability ------------------------------------------------------------------------------

// Asks the kernel to start writing a range of an open file to its device now, without waiting
// (sync_file_range), so that a flush at the end finds little left. A hint: where the file system
// cannot, nothing happens, and a failed write shows in the flush.
void StartWriteback(int fd, int64_t offset, int64_t length);
// Flushes a written file's data to its device (fdatasync), through a descriptor opened without
// following a link. 0 or an errno value (ENOENT when the name is gone).
int FlushFileData(const std::string& path);
// Flushes a folder's entries (new and renamed names) to its device. A file system that cannot
// flush a folder (EINVAL) counts as done. 0 or an errno value.
int FlushFolder(const std::string& folder);

// Opens a file named by outside input for reading: never blocks on a FIFO or device, refuses
// anything but a regular file (EINVAL-like errno in *err). Returns the descriptor or -1.
int OpenRegularFileForRead(const std::string& path, int* err = nullptr);
// Reads a small file named by outside input whole into *bytes, opened as above. A file of more
// than maxBytes is refused from its size before it is read, and never read past maxBytes + 1
// bytes in case it grows meanwhile. Returns 0; EFBIG when it is too large; or the errno value
// that stopped it. *bytes is empty unless 0 is returned. Requires: maxBytes >= 0.
int ReadSmallFile(const std::string& path, int64_t maxBytes, std::string* bytes);

// ---- Writing into a stream ---------------------------------------------------------------------

// The longest a write into a stream waits for its reader before it asks again whether to stop.
constexpr int kStreamWaitSliceMs = 100;

// Writes into what may be a pipe, a FIFO, a socket or a character device, whose reader may stall
// (a program that stopped reading, a terminal under flow control), without ever holding the
// program inside write(): while the reader takes nothing, the writer waits with poll() in slices
// of at most kStreamWaitSliceMs and asks its stop query after each slice that brought no room
// (or that a signal cut short), so that a cancel, an abort or a stop signal ends a stalled write
// promptly, while a reader that reads still receives every byte. A regular file (or anything else that is no
// stream) is written directly. The descriptor's open file description is never changed (the
// shell may share it): a blocking stream is written through a non-blocking description of the
// writer's own, opened on the same stream through /proc/self/fd; where none can be had (a
// socket), in pieces of at most PIPE_BUF bytes once poll() reports room.
// Borrows fd (keep it open while the writer lives); owns the description it opens, which holds
// the stream open for writing until the writer ends (a reader sees the end of the stream only
// once both are closed). The stop query runs on the writing thread and must be cheap (an atomic
// load). One thread at a time.
class TStreamWriter {
 public:
  TStreamWriter(int fd, std::function<bool()> stopRequested);
  ~TStreamWriter();
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  // Every byte: 0; ECANCELED when the stop query answered true (part of the bytes may have gone
  // out); or the errno of the failed write (EPIPE: the reader went away).
  int Write(const void* data, std::size_t count);

 private:
  enum class TWait {
    None,     // no stream: written directly
    Ready,    // a non-blocking stream: EAGAIN means wait for room
    Bounded,  // a blocking stream: wait for room, then write at most PIPE_BUF bytes
  };
  int WaitForRoom();

  int fd;          // the descriptor written: the borrowed one, or ownFd
  int ownFd = -1;  // the writer's own non-blocking description, or -1
  TWait wait = TWait::None;
  std::function<bool()> stop;
};

// ---- Streams ---------------------------------------------------------------------------------

enum class TFileCreation { CreateAlways = 0, CreateNew = 1, OpenExisting = 2, OpenAlways = 3 };
enum class TFileAccess { Read = 0, Write = 1, ReadWrite = 2 };
enum class TFileShare { None = 0, Read = 1, Write = 2, ReadWrite = 3 };  // advisory on Linux

enum class TSeekOrigin { Begin, Current, End };

// A byte stream, as the engines read and write pieces, sources, outputs and companion files.
class TStream {
 public:
  virtual ~TStream() = default;
  // Up to count bytes; fewer only at the end. Throws std::system_error on failure.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // All count bytes or a throw.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  // Truncates or extends; the position does not move.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  // Exactly count bytes; a premature end throws (errno EIO, "unexpected end of file").
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
};

// A stream over a file descriptor that it owns.
class TFdStream : public TStream {
 public:
  TFdStream(const TFdStream&) = delete;
  TFdStream& operator=(const TFdStream&) = delete;
  ~TFdStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  // Flushes the data to the device (fsync), before a rename commits the file. Throws.
  void Sync();

  int Handle() const { return fd; }
  const std::string& FileName() const { return fileName; }

 protected:
  TFdStream(int ownedFd, std::string name) : fd(ownedFd), fileName(std::move(name)) {}

 private:
  int fd;
  std::string fileName;
};

// Open modes of TKVFileStream: one access value, optionally with kFmCreate (create or truncate)
// or kFmCreateNew (fail when the file exists). Sharing flags are accepted and ignored.
constexpr unsigned kFmOpenRead = 0x0000;
constexpr unsigned kFmOpenWrite = 0x0001;
constexpr unsigned kFmOpenReadWrite = 0x0002;
constexpr unsigned kFmShareDenyWrite = 0x0020;
constexpr unsigned kFmShareDenyNone = 0x0040;
constexpr unsigned kFmCreate = 0xFF00;     // create or truncate, read and write
constexpr unsigned kFmCreateNew = 0xFE00;  // O_CREAT|O_EXCL|O_NOFOLLOW, read and write

// A file stream opened by name. Reads of existing files refuse anything but a regular file and
// never block on a FIFO. Throws std::system_error ("Unable to open file "name": reason").
class TKVFileStream : public TFdStream {
 public:
  TKVFileStream(const std::string& fileName, unsigned mode);
  // Takes over a descriptor opened elsewhere (CreateHeldTemporary) for the file at name.
  TKVFileStream(int ownedFd, const std::string& name) : TFdStream(ownedFd, name) {}
};

// A read-only stream for reading a whole file front to back (pieces, sources): sequential hint,
// regular files only. Throws std::system_error with "Unable to open file \"%s\": %s".
class TKVSequentialReadStream : public TFdStream {
 public:
  explicit TKVSequentialReadStream(const std::string& fileName);
};

// A small file class over a descriptor, used for the pieces the split engine writes.
// Throws std::system_error on a failed open, query, read, truncate or write; Seek does not check.
class TFile {
 public:
  TFile(const std::string& path, TFileCreation creation, TFileAccess access, TFileShare share);
  // Takes over a descriptor opened elsewhere (CreateHeldTemporary) for the file at path.
  TFile(int ownedFd, std::string path) : fd(ownedFd), ownsHandle(true), fileName(std::move(path)) {}
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  virtual ~TFile();

  int64_t Position();
  int64_t Size();
  // Bytes read, fewer only at the end of the file.
  std::size_t Read(void* buffer, std::size_t count);
  // Exactly count bytes; fewer throws (errno EIO, "unexpected end of file").
  void ReadBuffer(void* buffer, std::size_t count);
  int64_t Seek(int64_t offset);
  int64_t Seek(int64_t distance, TSeekOrigin origin);
  void Truncate();
  void Write(const void* buffer, std::size_t count);
  // Flushes the data to the device (fsync). Throws.
  void Sync();
  int Handle() const { return fd; }

 protected:
  // Opens the file and returns a descriptor or -1 (errno set). New files are created with
  // O_EXCL|O_NOFOLLOW semantics for CreateNew; reads add the sequential hint, and reads of an
  // existing file refuse anything but a regular file. Note: the constructor runs this class's
  // own OpenHandle (C++ does not dispatch to an override during construction).
  virtual int OpenHandle(const std::string& path, TFileCreation creation, TFileAccess access,
                         TFileShare share);

 private:
  int fd = -1;
  bool ownsHandle = false;
  std::string fileName;
};

// ---- Fault injection (tests) ---------------------------------------------------------------

// CI runs as root, where modes cannot provoke permission failures; tests make the file layer fail
// a chosen operation on a chosen path instead. The hook answers 0 to go on, or the errno to fail
// with. Calls made through the layer only. Rename is asked for the old name, then the new one;
// DeleteFolder asks Open and Unlink for every entry and folder it walks (Unlink for the folder
// before trashing it); the copy of MoveOrCopyFile asks for its temporary ".kvcopy-*" beside the
// target; ReplaceFileWhole asks Open, Write, Fsync and Rename for its temporary "*.tmp" (Read for
// the source of a copy), then Rename for the final path; writing into a stream in place, Open
// and Write for the stream's path (OpenStreamTarget asks Open); writing a file in place
// (inPlace), Open, Write and Fsync for the file's path. FlushFileData and
// FlushFolder ask Fsync for the path they flush. RemoveUnheldTemporary and CreateHeldTemporary
// ask Open, then Lock, for the temporary. Resizing a stream, truncating a TFile and
// SetOpenFileDateAndMode ask Write. The hook runs on the calling thread, without locks held; it
// may use the layer.
// The data blocks of a split or a join are written by their copy pipeline's writing thread, so
// a hook that counts or keeps state shares it between threads.
enum class TFileOp { Open, Read, Write, Rename, Unlink, Fsync, Lock };
using TFileFaultHook = std::function<int(TFileOp op, const std::string& path)>;
void SetFileFaultHookForTests(TFileFaultHook hook);  // an empty hook removes it

}  // namespace kelvra
