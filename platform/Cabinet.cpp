// Cabinet writer, lister, renamer and extractor. libgcab compresses each
// folder into a one-folder cabinet of its own on a worker thread; the writer
// joins those into one cabinet by writing a new header and copying their data
// blocks. Reading a cabinet's tables (for listing and renaming) and its data
// blocks (for extracting, inflated by zlib) is ours.
#include "platform/Cabinet.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/ByteOrder.h"
#include "platform/Files.h"
#include "platform/FilesInternal.h"
#include "platform/WinError.h"

namespace Win {

namespace {

using files::Fd;
using files::ReadAt;
using files::TempFile;
using files::WriteAt;

// Format ------------------------------------------------------------------

constexpr size_t kHeaderSize = 36;
// Start of the data (4 bytes), block count (2) and compression (2). A cabinet with reserved space
// has longer entries, so code that reads one steps by CabLayout::folderEntrySize instead.
constexpr size_t kFolderEntrySize = 8;
// Size and folder offset (4 bytes each), then folder index, date, time and attributes (2 each);
// the name and its NUL follow.
constexpr size_t kFileEntryFixedSize = 16;
constexpr size_t kMaxNameBytes = 255;
constexpr uint16_t kFlagPrevCabinet = 0x1, kFlagNextCabinet = 0x2, kFlagReserve = 0x4;
// Folder indexes of files continued from or into a neighbouring cabinet.
constexpr uint16_t kFirstContinuedFolder = 0xFFFD;
// The tables of a cabinet (header, reserve, set names, folders and files)
// are read whole; no valid cabinet's tables come near this.
constexpr uint64_t kMaxTablesBytes = 32u << 20;
// Upper limit for the compressing and for the extracting threads, whatever the number of cores.
constexpr unsigned kMaxThreads = 16;
// A folder counts its data blocks of 32 KiB in 16 bits.
constexpr uint64_t kMaxFolderBytes = 65535ull * 32768;

// Overwrites two bytes that must already exist, low byte first: 0x1234 becomes 34 12.
void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append16(std::vector<uint8_t>& b, uint16_t v) {
  b.resize(b.size() + 2);
  Set16(b, b.size() - 2, v);
}
void Append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  Set32(b, b.size() - 4, v);
}

// One row of the file table, used for reading and for writing. The entry's content is the range
// [offset, offset + size) of its folder's uncompressed data, so moving the compressed blocks
// leaves both values valid.
struct CabFile {
  uint32_t size = 0;
  uint32_t offset = 0;  // in the folder's uncompressed data
  uint16_t folder = 0;
  uint16_t date = 0, time = 0, attributes = 0;
  std::string name;
};

// dataStart is counted from the start of the cabinet, so it has to change whenever the blocks
// move. The low four bits of compression select the method.
struct CabFolder {
  uint32_t dataStart = 0;
  uint16_t blocks = 0;
  uint16_t compression = 0;
};

// What a cabinet's tables say, and where they lie.
struct CabLayout {
  // RenameCabinetEntries patches this and writes it back whole, which carries reserved bytes and
  // set names over unchanged.
  std::vector<uint8_t> head;  // bytes up to the file table: header to folders
  size_t foldersAt = 0;       // offset of the first folder entry in head
  size_t folderEntrySize = kFolderEntrySize;
  size_t dataReserve = 0;  // reserved bytes in each data block header
  std::vector<CabFolder> folders;
  std::vector<CabFile> files;
  uint64_t filesEnd = 0;  // offset after the file table
  uint64_t fileSize = 0;
};

// Leaves the same code as return value and as last error, success included, so that a caller can
// use either.
DWORD Done(DWORD code) {
  SetLastError(code);
  return code;
}

// Turns an errno value into a Windows code by way of the last error, which it changes. Pass errno
// straight after the failing call, before another call can overwrite it.
DWORD ErrnoCode(int err, const std::string& host) {
  files::SetLastErrorForPath(err, host);
  return GetLastError();
}

// Reads a NUL-terminated name of at most kMaxNameBytes bytes at `at`.
bool ReadName(const std::vector<uint8_t>& b, size_t& at, std::string& name) {
  // `at` moves past the NUL only on success. Reaching the end of the buffer without a NUL is a
  // failure, so a name cut off by the end of the file is refused.
  size_t end = at;
  while (end < b.size() && b[end] != 0) ++end;
  if (end >= b.size() || end - at > kMaxNameBytes) return false;
  name.assign(reinterpret_cast<const char*>(b.data() + at), end - at);
  at = end + 1;
  return true;
}

// Reads the tables of the cabinet open as `fd`. ERROR_INVALID_DATA for
// anything that is not a well-formed cabinet.
DWORD ReadLayout(int fd, CabLayout& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ERROR_INVALID_DATA;
  out = CabLayout();
  out.fileSize = static_cast<uint64_t>(st.st_size);
  uint8_t h[kHeaderSize];
  if (out.fileSize < kHeaderSize || !ReadAt(fd, 0, h, kHeaderSize)) return ERROR_INVALID_DATA;
  // Byte 25 is the major format version and has to be 1; the minor version in byte 24 is not
  // looked at.
  if (std::memcmp(h, "MSCF", 4) != 0 || h[25] != 1) return ERROR_INVALID_DATA;
  uint32_t filesAt = Get32(h + 16);
  uint16_t folderCount = Get16(h + 26), fileCount = Get16(h + 28), flags = Get16(h + 30);
  // The real length of the file table is unknown until it is parsed, so this takes the longest
  // possible one: 16 + 255 + 1 = 272 bytes an entry. With the table at 44 and 3 files that is 44 +
  // 816 = 860 bytes, cut to the file's size. The buffer may therefore also hold some data blocks.
  uint64_t tablesEnd = std::min<uint64_t>(
      out.fileSize, static_cast<uint64_t>(filesAt) + fileCount * (kFileEntryFixedSize + kMaxNameBytes + 1));
  // Checked before the buffer is allocated, so that header fields alone cannot ask for a huge one.
  // From here on b holds at least filesAt bytes.
  if (filesAt < kHeaderSize || filesAt > out.fileSize || tablesEnd > kMaxTablesBytes) return ERROR_INVALID_DATA;
  std::vector<uint8_t> b(tablesEnd);
  if (!ReadAt(fd, 0, b.data(), b.size())) return ERROR_INVALID_DATA;

  size_t at = kHeaderSize;
  if (flags & kFlagReserve) {
    if (at + 4 > filesAt) return ERROR_INVALID_DATA;
    uint16_t headerReserve = Get16(&b[at]);
    // Four bytes give the reserve sizes: two for the header, one for each folder entry, one for
    // each data block. The header's own reserve follows them. `at` may now lie past filesAt; the
    // checks below on names and folders catch that.
    out.folderEntrySize += b[at + 2];
    out.dataReserve = b[at + 3];
    at += 4 + headerReserve;
  }
  std::string ignored;
  // Each neighbouring cabinet is described by two strings, its file name and its disk name. They
  // are read just to find where the folder entries begin.
  int setNames = ((flags & kFlagPrevCabinet) ? 2 : 0) + ((flags & kFlagNextCabinet) ? 2 : 0);
  for (int i = 0; i < setNames; ++i)
    if (at >= filesAt || !ReadName(b, at, ignored)) return ERROR_INVALID_DATA;
  out.foldersAt = at;
  // The whole folder table must end before the file table, which also makes the unchecked reads in
  // the loop stay inside b.
  if (at + static_cast<uint64_t>(folderCount) * out.folderEntrySize > filesAt) return ERROR_INVALID_DATA;
  for (uint16_t i = 0; i < folderCount; ++i, at += out.folderEntrySize) {
    CabFolder f{Get32(&b[at]), Get16(&b[at + 4]), Get16(&b[at + 6])};
    if (f.dataStart > out.fileSize) return ERROR_INVALID_DATA;
    out.folders.push_back(f);
  }
  // Jumps to the offset from the header instead of reading on, since a gap may lie between the
  // folders and the files. Such a gap stays part of head.
  at = filesAt;
  for (uint16_t i = 0; i < fileCount; ++i) {
    if (at + kFileEntryFixedSize > b.size()) return ERROR_INVALID_DATA;
    CabFile f;
    f.size = Get32(&b[at]);
    f.offset = Get32(&b[at + 4]);
    f.folder = Get16(&b[at + 8]);
    f.date = Get16(&b[at + 10]);
    f.time = Get16(&b[at + 12]);
    f.attributes = Get16(&b[at + 14]);
    at += kFileEntryFixedSize;
    if (!ReadName(b, at, f.name)) return ERROR_INVALID_DATA;
    // Accepts a real folder index or one of the continuation values from 0xFFFD up. Code that
    // indexes folders with it must therefore compare it with folders.size() first, as
    // PlanExtraction does.
    if (f.folder >= folderCount && f.folder < kFirstContinuedFolder) return ERROR_INVALID_DATA;
    out.files.push_back(std::move(f));
  }
  out.filesEnd = at;
  // Cuts the buffer to the bytes before the file table. This has to wait until the last entry is
  // parsed, as the entries are read from the same buffer.
  b.resize(filesAt);
  out.head = std::move(b);
  return ERROR_SUCCESS;
}

// The field order mirrors ReadLayout, and the length must equal FileEntrySize, from which the
// writer computes where its data blocks begin.
void AppendFileEntry(std::vector<uint8_t>& b, const CabFile& f) {
  Append32(b, f.size);
  Append32(b, f.offset);
  Append16(b, f.folder);
  Append16(b, f.date);
  Append16(b, f.time);
  Append16(b, f.attributes);
  b.insert(b.end(), f.name.begin(), f.name.end());
  b.push_back(0);
}

// For "a.txt" this is 16 + 5 + 1 = 22 bytes.
size_t FileEntrySize(const std::string& name) { return kFileEntryFixedSize + name.size() + 1; }

// Opens a host file for reading; 0 or the error code.
DWORD OpenForReading(const std::string& windowsPath, std::string& host, Fd& fd) {
  if (!MapToHost(windowsPath, host)) return GetLastError();
  fd = Fd(open(host.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ErrnoCode(errno, host);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return ErrnoCode(errno, host);
  // Opening a directory read-only succeeds on Linux, so directories have to be refused here by
  // their type.
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Copies the bytes of `in` from `from` to its end into `out` at `to`;
// the count copied.
bool CopyTail(int in, uint64_t from, int out, uint64_t to, uint64_t& copied) {
  // Both files are read and written at their own file positions, so each is set first. On failure
  // errno is left for the caller, and `copied` has no use.
  if (lseek(in, static_cast<off_t>(from), SEEK_SET) < 0 || lseek(out, static_cast<off_t>(to), SEEK_SET) < 0)
    return false;
  bool kernelCopy = true;
  std::vector<char> buffer;
  copied = 0;
  for (;;) {
    ssize_t n = files::CopyChunk(in, out, kernelCopy, buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    copied += static_cast<uint64_t>(n);
  }
}

// An embedded NUL would end the name early in the file table, and a longer name would be refused
// by ReadName when the cabinet is read again.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameBytes && name.find('\0') == std::string::npos;
}

// Names are compared byte by byte: "A.txt" and "a.txt" count as different.
bool HasDuplicates(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (auto& n : names)
    if (!seen.insert(n).second) return true;
  return false;
}

// Errors without a counterpart in this list, and a failure that came without a GError, are
// reported as ERROR_INVALID_DATA.
DWORD ErrorOfGError(const GError* error) {
  if (!error) return ERROR_INVALID_DATA;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return ERROR_REQUEST_ABORTED;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) return ERROR_FILE_NOT_FOUND;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) return ERROR_ACCESS_DENIED;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE)) return ERROR_DISK_FULL;
  return ERROR_INVALID_DATA;
}

template <typename T>
struct GUnref {
  // Gives up one GObject reference; a GPtr thus owns the reference that a "new" function returned.
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Writer ------------------------------------------------------------------

struct Source {
  std::string host;
  std::string name;
  // The size found by CheckSources. Folder planning and progress count with it, whereas the file
  // table takes its sizes from the cabinet libgcab wrote.
  uint64_t size = 0;
};

// One folder: a run of sources that libgcab compresses into a cabinet of
// its own, kept in a temporary file until it is joined.
struct FolderJob {
  // Covers sources_[first] to sources_[first + count - 1]. The worker sets error and finished
  // together under the writer's mutex; error has a meaning once finished is true.
  size_t first = 0, count = 0;
  TempFile temp;
  DWORD error = ERROR_SUCCESS;
  bool finished = false;
};

// The thread that calls Write plans the folders, joins them in order and reports progress; workers
// do nothing but compress. Write is meant for one call per object. The progress callback is held
// by reference and must outlive the writer.
class CabinetWriter {
 public:
  CabinetWriter(std::string target, std::vector<Source> sources, const CabinetProgress& progress)
      : target_(std::move(target)), sources_(std::move(sources)), progress_(progress) {}
  // Write returns early on errors and cancels while workers may still be running. They use the
  // jobs, sources and mutex of this object, so they must be joined before any member goes.
  ~CabinetWriter() { StopWorkers(); }

  DWORD Write();

 private:
  DWORD PlanFolders();
  void StartWorkers();
  void StopWorkers();
  void WorkerLoop();
  DWORD Compress(FolderJob& job);
  DWORD Join(FolderJob& job, uint16_t index);
  std::vector<uint8_t> Tables() const;
  bool Report(uint64_t done);

  std::string target_;
  std::vector<Source> sources_;
  const CabinetProgress& progress_;
  uint64_t total_ = 0;
  std::vector<std::unique_ptr<FolderJob>> jobs_;

  Fd out_;
  TempFile outTemp_;
  // Where the next folder's blocks go. It starts behind the space kept for the tables and ends up
  // as the size of the cabinet.
  uint64_t outPos_ = 0;
  std::vector<CabFolder> folders_;
  std::vector<CabFile> files_;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // nextJob_ is the next folder to compress, nextJoin_ the next to append. Workers read both under
  // mutex_. The joining thread alone changes nextJoin_, so it may read it without the lock.
  size_t nextJob_ = 0, nextJoin_ = 0, window_ = 1;
  bool stop_ = false;
  // Atomic because the libgcab callbacks of several workers add to it without holding mutex_.
  std::atomic<uint64_t> compressed_{0};
  GCancellable* cancellable_ = g_cancellable_new();
};

// Small inputs get folders of the minimum size and so fewer of them; very large inputs get more
// folders than wanted, because of the maximum.
uint64_t FolderBytes(uint64_t total) {
  return std::clamp<uint64_t>(total / CABINET_FOLDERS_WANTED, CABINET_FOLDER_MIN_BYTES, CABINET_FOLDER_MAX_BYTES);
}

DWORD CabinetWriter::PlanFolders() {
  const uint64_t folderBytes = FolderBytes(total_);
  for (size_t i = 0; i < sources_.size();) {
    auto job = std::make_unique<FolderJob>();
    job->first = i;
    uint64_t bytes = 0;
    // Sources stay whole and in order, and a folder closes once it has reached folderBytes, so it
    // can exceed that. With a limit of 10 and sizes 6, 7 and 3, the first folder takes 6 and 7 (13
    // bytes) and the second takes 3. The count test lets one oversized source through as a folder
    // of its own.
    while (i < sources_.size() && (job->count == 0 || bytes < folderBytes)) {
      bytes += sources_[i++].size;
      ++job->count;
    }
    if (bytes > kMaxFolderBytes) return ERROR_FILE_TOO_LARGE;
    jobs_.push_back(std::move(job));
  }
  return ERROR_SUCCESS;
}

void CabinetWriter::StartWorkers() {
  // hardware_concurrency may return 0 when the number is unknown.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t threads = std::min<size_t>({cores, kMaxThreads, jobs_.size()});
  // Set before the first thread starts, so it needs no lock. With 4 threads the window is 8: while
  // folder 0 waits to be joined, folders 0 to 7 may be taken.
  window_ = 2 * threads;
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

// Can run twice, at the end of Write and again in the destructor; the second run finds no threads
// and a null cancellable_.
void CabinetWriter::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    stop_ = true;
  }
  // Makes a libgcab call in progress give up, so that the joins below need not wait for a whole
  // folder. The object is released only after the joins, since the workers still pass it around
  // until then.
  if (cancellable_) g_cancellable_cancel(cancellable_);
  changed_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  if (cancellable_) g_object_unref(cancellable_);
  cancellable_ = nullptr;
}

// Takes the next folder while it lies within the window after the folder
// being joined, so that only a few temporary folders exist at a time.
void CabinetWriter::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || nextJob_ >= jobs_.size() || nextJob_ < nextJoin_ + window_; });
    if (stop_ || nextJob_ >= jobs_.size()) return;
    // jobs_ does not change while workers run, so the reference stays valid without the lock.
    FolderJob& job = *jobs_[nextJob_++];
    lock.unlock();
    DWORD error = Compress(job);
    lock.lock();
    job.error = error;
    job.finished = true;
    // Workers and the joining thread wait on the same condition variable, so waking just one could
    // wake the wrong one.
    changed_.notify_all();
  }
}

// The bytes of a folder counted as compressed so far.
struct CompressProgress {
  // Points at the folder's first source, not at the first source of the cabinet.
  const Source* files;
  size_t started = 0;
  uint64_t counted = 0;
  std::atomic<uint64_t>* compressed;

  void Count(uint64_t bytes) {
    counted += bytes;
    *compressed += bytes;
  }
};

// Called by libgcab as it starts on each file: the file before it is done.
gboolean CountFile(GCabFile*, gpointer data) {
  auto* p = static_cast<CompressProgress*>(data);
  // The first call has no finished file behind it. With sizes 5 and 7 the first call counts
  // nothing and the second counts 5; no call follows the last file, so Compress adds the 7.
  if (p->started > 0) p->Count(p->files[p->started - 1].size);
  ++p->started;
  return TRUE;
}

// Runs on a worker without the lock. It writes to its own job and the atomic counter, and merely
// reads target_ and sources_, which stay fixed meanwhile.
DWORD CabinetWriter::Compress(FolderJob& job) {
  files::Fd fd;
  if (!files::CreateTempBeside(target_, 0600, "kvxcab", fd, job.temp)) return ErrnoCode(errno, target_);
  // The descriptor served to create the file; GIO opens it again by path below.
  fd.reset();
  GError* error = nullptr;
  GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
  GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
  bool added = gcab_cabinet_add_folder(cabinet.get(), folder, &error);
  // The cabinet took its own reference when the folder was added, so the pointer remains usable in
  // the loop. If adding failed, the loop does not run.
  g_object_unref(folder);
  for (size_t i = job.first; added && i < job.first + job.count; ++i) {
    GPtr<GFile> source(g_file_new_for_path(sources_[i].host.c_str()));
    GPtr<GCabFile> entry(gcab_file_new_with_file(sources_[i].name.c_str(), source.get()));
    added = gcab_folder_add_file(folder, entry.get(), FALSE, cancellable_, &error);
  }
  if (!added) {
    DWORD code = ErrorOfGError(error);
    g_clear_error(&error);
    return code;
  }
  GPtr<GFile> temp(g_file_new_for_path(job.temp.path.c_str()));
  GPtr<GFileIOStream> stream(g_file_open_readwrite(temp.get(), cancellable_, &error));
  uint64_t bytes = 0;
  for (size_t i = job.first; i < job.first + job.count; ++i) bytes += sources_[i].size;
  CompressProgress progress{&sources_[job.first], 0, 0, &compressed_};
  bool written = stream && gcab_cabinet_write(cabinet.get(), g_io_stream_get_output_stream(G_IO_STREAM(stream.get())),
                                              CountFile, nullptr, &progress, cancellable_, &error);
  // The stream is closed even after a failed write, but then without an error pointer: a GError
  // that is already set must not be set again. A failure to close counts as a failed write, as
  // data may be lost there.
  if (stream && !g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, written ? &error : nullptr)) written = false;
  if (!written) {
    DWORD code = ErrorOfGError(error);
    g_clear_error(&error);
    return code;
  }
  // Adds what the callback has not counted, the last file above all, so that a finished folder has
  // counted its full size.
  progress.Count(bytes - progress.counted);
  return ERROR_SUCCESS;
}

// Appends the data blocks of a compressed folder to the cabinet, and its
// folder and file entries to the tables.
DWORD CabinetWriter::Join(FolderJob& job, uint16_t index) {
  Fd in(open(job.temp.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return ErrnoCode(errno, job.temp.path);
  CabLayout part;
  // The file table is built from these entries, so the part must hold exactly one folder and the
  // job's files in the order given; otherwise names would point at other files' data.
  if (ReadLayout(in.get(), part) != ERROR_SUCCESS || part.folders.size() != 1 || part.files.size() != job.count)
    return ERROR_INVALID_DATA;
  for (size_t i = 0; i < job.count; ++i)
    if (part.files[i].name != sources_[job.first + i].name || part.files[i].folder != 0) return ERROR_INVALID_DATA;
  uint64_t copied = 0;
  // Takes everything from the first block to the end of the temporary file, without walking the
  // single blocks.
  if (!CopyTail(in.get(), part.folders[0].dataStart, out_.get(), outPos_, copied))
    return ErrnoCode(errno, outTemp_.path);
  // The format stores offsets and the cabinet size in 32 bits.
  if (outPos_ + copied > UINT32_MAX) return ERROR_FILE_TOO_LARGE;
  CabFolder folder = part.folders[0];
  // The blocks now begin at outPos_ in the joined cabinet; block count and compression stay as
  // libgcab wrote them.
  folder.dataStart = static_cast<uint32_t>(outPos_);
  folders_.push_back(folder);
  for (auto& f : part.files) {
    f.folder = index;
    files_.push_back(std::move(f));
  }
  outPos_ += copied;
  // Removed at once, not at the end, to keep the disk space for temporary folders low. The cleared
  // path tells that no file is left to remove.
  unlink(job.temp.path.c_str());
  job.temp.path.clear();
  return ERROR_SUCCESS;
}

// Call it after the last join, when outPos_ is the final size. The result must be exactly as long
// as the space Write kept free, or it would overlap the first data block or leave a gap.
std::vector<uint8_t> CabinetWriter::Tables() const {
  std::vector<uint8_t> b;
  b.insert(b.end(), {'M', 'S', 'C', 'F'});
  Append32(b, 0);
  Append32(b, static_cast<uint32_t>(outPos_));  // cabinet size
  Append32(b, 0);
  // With two folders the file table begins at 36 + 2 * 8 = 52.
  Append32(b, static_cast<uint32_t>(kHeaderSize + folders_.size() * kFolderEntrySize));  // file table
  Append32(b, 0);
  b.push_back(3);  // format 1.3
  b.push_back(1);
  Append16(b, static_cast<uint16_t>(folders_.size()));
  Append16(b, static_cast<uint16_t>(files_.size()));
  Append16(b, 0);  // flags
  Append16(b, 0);  // set id
  Append16(b, 0);  // index in the set
  for (auto& f : folders_) {
    Append32(b, f.dataStart);
    Append16(b, f.blocks);
    Append16(b, f.compression);
  }
  for (auto& f : files_) AppendFileEntry(b, f);
  return b;
}

// Without a callback the work goes on; a callback that returns false cancels it.
bool CabinetWriter::Report(uint64_t done) { return !progress_ || progress_(std::min(done, total_), total_); }

DWORD CabinetWriter::Write() {
  for (auto& s : sources_) total_ += s.size;
  if (DWORD e = PlanFolders()) return e;
  if (!files::CreateTempBeside(target_, 0666, "kvxcab", out_, outTemp_)) return ErrnoCode(errno, target_);
  // The tables' length follows from the folder count and the names, so data can be written before
  // the tables exist. One folder with the file "a.txt" puts the first block at 36 + 8 + 22 = 66.
  outPos_ = kHeaderSize + jobs_.size() * kFolderEntrySize;
  for (auto& s : sources_) outPos_ += FileEntrySize(s.name);
  if (!Report(0)) return ERROR_REQUEST_ABORTED;
  StartWorkers();
  uint64_t reported = 0;
  while (nextJoin_ < jobs_.size()) {
    FolderJob& job = *jobs_[nextJoin_];
    bool finished;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The timeout lets the loop report progress while a long folder is still being compressed.
      // On a timeout nothing is joined and the same job is waited for again.
      finished = changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return job.finished; });
    }
    if (finished) {
      // Can be read without the lock: the worker stored it before finished became true and does
      // not touch it afterwards.
      if (job.error != ERROR_SUCCESS) return job.error;
      if (DWORD e = Join(job, static_cast<uint16_t>(folders_.size()))) return e;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers test this value in their wait condition, so it changes under the mutex. Each
        // step lets one more folder into the window.
        ++nextJoin_;
      }
      changed_.notify_all();
    }
    uint64_t done = compressed_;
    if (done != reported) {
      reported = done;
      if (!Report(done)) return ERROR_REQUEST_ABORTED;
    }
  }
  StopWorkers();
  std::vector<uint8_t> tables = Tables();
  // Written last, because the folders' data offsets are known only after all joins.
  if (!WriteAt(out_.get(), 0, tables.data(), tables.size())) return ErrnoCode(errno, outTemp_.path);
  // A cabinet that replaces another is on the disk before it does.
  struct stat old;
  bool replacing = stat(target_.c_str(), &old) == 0;
  if (!(replacing ? files::SyncAndClose(out_) : close(out_.release()) == 0)) return ErrnoCode(errno, outTemp_.path);
  // The last chance to cancel: up to the rename the target is untouched.
  if (!Report(total_)) return ERROR_REQUEST_ABORTED;
  if (rename(outTemp_.path.c_str(), target_.c_str()) != 0) return ErrnoCode(errno, target_);
  // Set only after the rename, so that on every earlier return the temporary file is still marked
  // for removal.
  outTemp_.keep = true;
  return ERROR_SUCCESS;
}

DWORD CheckSources(const std::vector<CabinetSource>& files, std::vector<Source>& sources) {
  if (files.size() > CABINET_MAX_FILES) return ERROR_FILE_TOO_LARGE;
  std::vector<std::string> names;
  for (auto& f : files) {
    // All names are checked, duplicates included, before the first source is looked up on the
    // disk.
    if (!ValidName(f.name)) return ERROR_INVALID_PARAMETER;
    names.push_back(f.name);
  }
  if (HasDuplicates(names)) return ERROR_ALREADY_EXISTS;
  uint64_t total = 0;
  for (auto& f : files) {
    Source s;
    s.name = f.name;
    struct stat st;
    if (!MapToHost(f.source, s.host)) return GetLastError();
    if (stat(s.host.c_str(), &st) != 0) return ErrnoCode(errno, s.host);
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    s.size = static_cast<uint64_t>(st.st_size);
    total += s.size;
    if (total > CABINET_MAX_BYTES) return ERROR_FILE_TOO_LARGE;
    sources.push_back(std::move(s));
  }
  return ERROR_SUCCESS;
}

// Extractor ---------------------------------------------------------------

constexpr size_t kDataHeaderSize = 8;
constexpr uint32_t kMaxBlockBytes = 32768;
constexpr size_t kWindowBytes = 32768;
// The low four bits of a folder's compression field hold the method; the others are ignored.
constexpr uint16_t kCompressionMask = 0x000F, kCompressionNone = 0, kCompressionMszip = 1;

// The checksum of a data block: its 32-bit words XORed, the bytes after the
// last word taken most significant first.
uint32_t BlockChecksum(const uint8_t* p, size_t size, uint32_t seed) {
  // The seed lets a checksum continue over a second piece. Whole words are read little-endian, but
  // a tail of 01 02 03 counts as 0x010203.
  uint32_t sum = seed;
  for (; size >= 4; p += 4, size -= 4) sum ^= Get32(p);
  uint32_t tail = 0;
  for (; size > 0; --size) tail = tail << 8 | *p++;
  return sum ^ tail;
}

// One entry being extracted: written to a temporary file beside its target.
struct Extraction {
  // Points into the CabLayout's file list, which must stay alive and unchanged during the
  // extraction.
  const CabFile* entry = nullptr;
  std::string target;  // host path
  Fd fd;
  TempFile temp;
};

// Inflates the data blocks of one folder, in order. MSZIP blocks are each a
// raw deflate stream after "CK", whose matches may reach back 32 KiB into
// the blocks before it.
class FolderInflater {
 public:
  // Keeps a reference to the layout. Starts at the folder's first block; there is no way to skip
  // ahead, since a later block may need the output of earlier ones.
  FolderInflater(int fd, const CabLayout& layout, const CabFolder& folder)
      : fd_(fd), layout_(layout), pos_(folder.dataStart), type_(folder.compression & kCompressionMask) {}
  ~FolderInflater() {
    if (zlibReady_) inflateEnd(&z_);
  }
  FolderInflater(const FolderInflater&) = delete;
  FolderInflater& operator=(const FolderInflater&) = delete;

  // The next block's data, valid until the next call; ERROR_INVALID_DATA for
  // a block that is cut, fails its checksum or decompresses to another size.
  DWORD Next(const uint8_t*& data, size_t& size);

 private:
  DWORD Inflate(const uint8_t* in, size_t inSize, size_t outSize);

  int fd_;
  const CabLayout& layout_;
  uint64_t pos_;
  uint16_t type_;
  // out_ has one byte more than the largest block, which Inflate uses to notice output that runs
  // too long. window_ holds the last 32 KiB produced.
  std::vector<uint8_t> in_, out_ = std::vector<uint8_t>(kMaxBlockBytes + 1), window_;
  z_stream z_{};
  bool zlibReady_ = false;
};

DWORD FolderInflater::Next(const uint8_t*& data, size_t& size) {
  uint8_t h[kDataHeaderSize];
  // A block is an 8-byte header (checksum, packed size, unpacked size), then the reserved bytes,
  // then the data.
  uint64_t dataAt = pos_ + kDataHeaderSize + layout_.dataReserve;
  if (dataAt > layout_.fileSize || !ReadAt(fd_, pos_, h, sizeof h)) return ERROR_INVALID_DATA;
  uint32_t checksum = Get32(h);
  uint16_t packed = Get16(h + 4), unpacked = Get16(h + 6);
  // Both sizes are checked before they are used: unpacked must fit out_, and the packed data must
  // end within the file.
  if (unpacked == 0 || unpacked > kMaxBlockBytes || dataAt + packed > layout_.fileSize) return ERROR_INVALID_DATA;
  in_.resize(packed);
  if (packed > 0 && !ReadAt(fd_, dataAt, in_.data(), packed)) return ERROR_INVALID_DATA;
  // A stored checksum of 0 means that the block has none. Otherwise it covers the packed data
  // first and then, seeded with that result, the two size fields; reserved bytes are left out.
  if (checksum != 0 && BlockChecksum(h + 4, 4, BlockChecksum(in_.data(), packed, 0)) != checksum)
    return ERROR_INVALID_DATA;
  pos_ = dataAt + packed;
  // PlanExtraction admits just stored and MSZIP folders, so the other branch can take MSZIP for
  // granted.
  if (type_ == kCompressionNone) {
    if (packed != unpacked) return ERROR_INVALID_DATA;
    std::memcpy(out_.data(), in_.data(), packed);
  } else {
    if (packed < 2 || in_[0] != 'C' || in_[1] != 'K') return ERROR_INVALID_DATA;
    if (DWORD e = Inflate(in_.data() + 2, packed - 2, unpacked)) return e;
  }
  data = out_.data();
  size = unpacked;
  return ERROR_SUCCESS;
}

DWORD FolderInflater::Inflate(const uint8_t* in, size_t inSize, size_t outSize) {
  if (!zlibReady_) {
    // A negative window size tells zlib to expect raw deflate data without header or trailer.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return ERROR_NOT_ENOUGH_MEMORY;
    zlibReady_ = true;
  } else if (inflateReset(&z_) != Z_OK) {
    return ERROR_INVALID_DATA;
  }
  // Resetting the stream forgets earlier output, so the previous blocks are handed back as a
  // dictionary. The first block has none.
  if (!window_.empty() && inflateSetDictionary(&z_, window_.data(), static_cast<uInt>(window_.size())) != Z_OK)
    return ERROR_INVALID_DATA;
  z_.next_in = const_cast<Bytef*>(in);
  z_.avail_in = static_cast<uInt>(inSize);
  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(outSize + 1);  // one more byte shows a block that runs long
  int r = inflate(&z_, Z_FINISH);
  // For an expected 100 bytes there is room for 101; one byte left over means that exactly 100
  // were produced.
  size_t produced = outSize + 1 - z_.avail_out;
  // Z_BUF_ERROR with all input used is a stream without its end mark. It is accepted here, and the
  // size test below decides whether the block is complete.
  bool ended = r == Z_STREAM_END || (r == Z_BUF_ERROR && z_.avail_in == 0);
  if (!ended || produced != outSize) return ERROR_INVALID_DATA;
  // Keeps the newest 32 KiB: after two blocks of 20000 bytes the window has 40000, and the oldest
  // 7232 are dropped.
  window_.insert(window_.end(), out_.begin(), out_.begin() + static_cast<ptrdiff_t>(outSize));
  if (window_.size() > kWindowBytes)
    window_.erase(window_.begin(), window_.end() - static_cast<ptrdiff_t>(kWindowBytes));
  return ERROR_SUCCESS;
}

// Writes the part of `block` (the folder's bytes from `blockAt`) that falls
// into the entry.
bool WriteSlice(Extraction& x, const uint8_t* block, uint64_t blockAt, size_t size, uint64_t& written) {
  // An entry at 30000 with 5000 bytes meets the block from 32768 to 65536: the overlap is 32768 to
  // 35000, so 2232 bytes go to position 2768 of the file. No overlap, as with an empty entry,
  // writes nothing and succeeds.
  uint64_t from = std::max<uint64_t>(blockAt, x.entry->offset);
  uint64_t to = std::min<uint64_t>(blockAt + size, uint64_t{x.entry->offset} + x.entry->size);
  if (from >= to) return true;
  written += to - from;
  return WriteAt(x.fd.get(), from - x.entry->offset, block + (from - blockAt), to - from);
}

// What the threads of one extraction share: folders are taken in turn,
// bytes written are counted for the caller's progress, and the first error
// or a cancel stops them all.
struct ExtractShared {
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  // Threads that have not finished yet; guarded by the mutex, as is error.
  size_t running = 0;
  DWORD error = ERROR_SUCCESS;

  void Fail(DWORD e) {
    std::lock_guard<std::mutex> lock(mutex);
    // Once stop is set, other threads end with ERROR_REQUEST_ABORTED; keeping the first code stops
    // that from hiding the real cause.
    if (error == ERROR_SUCCESS) error = e;
    stop = true;
  }
};

// Extracts the entries of one folder; `entries` are sorted by offset.
DWORD ExtractFolder(int fd, const CabLayout& layout, const CabFolder& folder, std::vector<Extraction*>& entries,
                    ExtractShared& shared) {
  FolderInflater inflater(fd, layout, folder);
  std::vector<Extraction*> active;
  size_t next = 0;
  uint64_t at = 0;
  // Blocks are decoded from the folder's start even when the first wanted entry lies far behind
  // it, and the loop ends as soon as no entry is left.
  for (uint16_t b = 0; b < folder.blocks && (next < entries.size() || !active.empty()); ++b) {
    if (shared.stop) return ERROR_REQUEST_ABORTED;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (DWORD e = inflater.Next(data, size)) return e;
    // Entries that start before the block's end become active. This relies on the sorting: the
    // first one that starts later ends the search.
    uint64_t end = at + size;
    while (next < entries.size() && entries[next]->entry->offset < end) active.push_back(entries[next++]);
    uint64_t written = 0;
    for (Extraction* x : active)
      if (!WriteSlice(*x, data, at, size, written)) return ErrnoCode(errno, x->temp.path);
    // An entry that ends within this block is complete. An empty entry that just became active
    // goes here too.
    std::erase_if(active, [&](Extraction* x) { return uint64_t{x->entry->offset} + x->entry->size <= end; });
    at = end;
    shared.done += written;
  }
  // What is left must be empty entries at the folder's end.
  for (Extraction* x : active)
    if (x->entry->size > 0) return ERROR_INVALID_DATA;
  // Entries the blocks did not reach are acceptable only when empty and not beyond the end of the
  // data.
  for (; next < entries.size(); ++next)
    if (entries[next]->entry->size > 0 || entries[next]->entry->offset > at) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

// One folder to extract and its entries, sorted by offset.
struct FolderTask {
  // Borrowed pointers: the layout's folders and the vector of extractions must not be reallocated
  // while tasks exist.
  const CabFolder* folder;
  std::vector<Extraction*> entries;
};

// Extracts the folders on min(cores, 16) threads while the calling thread
// reports progress. ERROR_REQUEST_ABORTED when the progress cancels.
DWORD ExtractFolders(int fd, const CabLayout& layout, std::vector<FolderTask>& tasks, uint64_t total,
                     const CabinetProgress& report) {
  ExtractShared shared;
  auto work = [&] {
    // The atomic increment gives each folder to exactly one thread. After a failure stop is set,
    // so the thread takes no further folder.
    for (size_t i; !shared.stop && (i = shared.next++) < tasks.size();)
      if (DWORD e = ExtractFolder(fd, layout, *tasks[i].folder, tasks[i].entries, shared)) shared.Fail(e);
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.running;
    shared.finished.notify_all();
  };
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t count = std::min<size_t>({cores, kMaxThreads, tasks.size()});
  // Set before any thread starts, since each one subtracts itself when it ends. With no tasks it
  // is 0 and the wait below returns at once.
  shared.running = count;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) threads.emplace_back(work);
  bool cancelled = false;
  uint64_t reported = 0;
  for (bool running = true; running;) {
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      running = !shared.finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared.running == 0; });
    }
    uint64_t done = shared.done;
    // No report after a cancel, nor once the threads are done; Extract makes the final one.
    if (running && report && done != reported && !cancelled) {
      reported = done;
      if (!report(std::min(done, total), total)) {
        cancelled = true;
        shared.stop = true;
      }
    }
  }
  // Threads use local variables of this function, so they are joined after a cancel as well; each
  // stops before its next block.
  for (auto& t : threads) t.join();
  // A cancel takes precedence over an error that a thread met.
  return cancelled ? ERROR_REQUEST_ABORTED : shared.error;
}

// Finds each target's entry (the first of its name) and host path, and
// refuses what cannot be extracted before anything is written.
DWORD PlanExtraction(const CabLayout& layout, const std::map<std::string, std::string>& targets,
                     std::vector<Extraction>& out) {
  std::map<std::string, const CabFile*> byName;
  // emplace keeps the entry already present, which makes the first of several equal names win.
  for (auto& f : layout.files) byName.emplace(f.name, &f);
  // Sized once, so that pointers to its elements stay valid later on.
  out = std::vector<Extraction>(targets.size());
  std::set<std::string> hosts;
  size_t i = 0;
  // All names are looked up before any path is examined. Both loops walk the same map in the same
  // order, so index i means the same target in each.
  for (auto& [name, path] : targets) {
    auto it = byName.find(name);
    if (it == byName.end()) return ERROR_FILE_NOT_FOUND;
    out[i++].entry = it->second;
  }
  i = 0;
  for (auto& [name, path] : targets) {
    Extraction& x = out[i++];
    if (x.entry->folder >= layout.folders.size()) return ERROR_NOT_SUPPORTED;  // continued across cabinets
    uint16_t type = layout.folders[x.entry->folder].compression & kCompressionMask;
    if (type != kCompressionNone && type != kCompressionMszip) return ERROR_NOT_SUPPORTED;
    if (!MapToHost(path, x.target)) return GetLastError();
    // Two entries for one host path would replace each other.
    if (!hosts.insert(x.target).second) return ERROR_INVALID_PARAMETER;
    struct stat st;
    if (stat(x.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Moves the extracted files over their targets; on a failure removes those
// already moved.
DWORD MoveIntoPlace(std::vector<Extraction>& extractions) {
  for (size_t i = 0; i < extractions.size(); ++i) {
    Extraction& x = extractions[i];
    if (rename(x.temp.path.c_str(), x.target.c_str()) != 0) {
      // Taken before the unlink calls, which may change errno.
      DWORD e = ErrnoCode(errno, x.target);
      for (size_t j = 0; j < i; ++j) unlink(extractions[j].target.c_str());
      return e;
    }
    x.temp.keep = true;
  }
  return ERROR_SUCCESS;
}

// Every target gets its temporary file first, then all folders are decoded, and only when
// everything has succeeded are the files moved. An error or a cancel before that leaves the
// targets as they were.
DWORD Extract(int fd, const CabLayout& layout, const std::map<std::string, std::string>& targets,
              const CabinetProgress& report) {
  std::vector<Extraction> extractions;
  if (DWORD e = PlanExtraction(layout, targets, extractions)) return e;
  uint64_t total = 0;
  for (auto& x : extractions) total += x.entry->size;
  if (report && !report(0, total)) return ERROR_REQUEST_ABORTED;
  for (auto& x : extractions)
    if (!files::CreateTempBeside(x.target, 0666, "kvxcab", x.fd, x.temp)) return ErrnoCode(errno, x.target);

  std::vector<FolderTask> tasks;
  // Maps a folder index to its task, -1 for none yet, so folders without a wanted entry are not
  // decoded. PlanExtraction has already checked that the indexes are in range.
  std::vector<int> taskOf(layout.folders.size(), -1);
  for (auto& x : extractions) {
    int& t = taskOf[x.entry->folder];
    if (t < 0) {
      t = static_cast<int>(tasks.size());
      tasks.push_back({&layout.folders[x.entry->folder], {}});
    }
    tasks[t].entries.push_back(&x);
  }
  for (auto& t : tasks)
    std::stable_sort(t.entries.begin(), t.entries.end(),
                     [](const Extraction* a, const Extraction* b) { return a->entry->offset < b->entry->offset; });
  if (DWORD e = ExtractFolders(fd, layout, tasks, total, report)) return e;
  for (auto& x : extractions)
    if (close(x.fd.release()) != 0) return ErrnoCode(errno, x.temp.path);
  if (report && !report(total, total)) return ERROR_REQUEST_ABORTED;
  return MoveIntoPlace(extractions);
}

}  // namespace

DWORD CreateCabinet(const std::string& cabinetPath, const std::vector<CabinetSource>& files,
                    const CabinetProgress& progress) {
  std::vector<Source> sources;
  if (DWORD e = CheckSources(files, sources)) return Done(e);
  std::string target;
  if (!MapToHost(cabinetPath, target)) return Done(GetLastError());
  // The writer receives the host path, and its temporary files are created beside that target.
  CabinetWriter writer(target, std::move(sources), progress);
  return Done(writer.Write());
}

DWORD ListCabinet(const std::string& cabinetPath, std::vector<CabinetEntry>& entries) {
  // Cleared first, so a failure leaves an empty list.
  entries.clear();
  std::string host;
  Fd fd;
  if (DWORD e = OpenForReading(cabinetPath, host, fd)) return Done(e);
  CabLayout layout;
  if (DWORD e = ReadLayout(fd.get(), layout)) return Done(e);
  for (auto& f : layout.files) entries.push_back({f.name, f.size});
  return Done(ERROR_SUCCESS);
}

DWORD RenameCabinetEntries(const std::string& cabinetPath, const std::map<std::string, std::string>& renames) {
  // Checks every new name, even one whose old name is not in the cabinet, before the file is
  // opened.
  for (auto& r : renames)
    if (!ValidName(r.second)) return Done(ERROR_INVALID_PARAMETER);
  std::string host;
  Fd in;
  if (DWORD e = OpenForReading(cabinetPath, host, in)) return Done(e);
  CabLayout layout;
  if (DWORD e = ReadLayout(in.get(), layout)) return Done(e);

  bool changed = false;
  std::vector<std::string> names;
  for (auto& f : layout.files) {
    // Each entry is looked up once, by its stored name, so a swap such as a to b and b to a works.
    // Old names that do not occur are ignored.
    auto it = renames.find(f.name);
    if (it != renames.end() && it->second != f.name) {
      f.name = it->second;
      changed = true;
    }
    names.push_back(f.name);
  }
  // Without a change the cabinet is not rewritten.
  if (!changed) return Done(ERROR_SUCCESS);
  if (HasDuplicates(names)) return Done(ERROR_ALREADY_EXISTS);

  // The data after the file table moves by the change in its size; every
  // offset that points there moves with it.
  std::vector<uint8_t> table;
  for (auto& f : layout.files) AppendFileEntry(table, f);
  // The file table keeps its place, so its offset in the header remains right; only what follows
  // it moves.
  uint64_t tableAt = layout.head.size();
  // Signed, because shorter names shrink the table. Renaming "a.txt" to "long.txt" gives +3.
  int64_t delta = static_cast<int64_t>(tableAt + table.size()) - static_cast<int64_t>(layout.filesEnd);
  for (size_t i = 0; i < layout.folders.size(); ++i) {
    // Blocks in front of the end of the file table would not move with the rest, so one common
    // shift would not fit them.
    if (layout.folders[i].dataStart < layout.filesEnd) return Done(ERROR_INVALID_DATA);
    Set32(layout.head, layout.foldersAt + i * layout.folderEntrySize,
          static_cast<uint32_t>(layout.folders[i].dataStart + delta));
  }
  uint64_t newSize = layout.fileSize + delta;
  if (newSize > UINT32_MAX) return Done(ERROR_FILE_TOO_LARGE);
  // Offset 8 of the header holds the size of the cabinet.
  Set32(layout.head, 8, static_cast<uint32_t>(newSize));

  struct stat st;
  if (fstat(in.get(), &st) != 0) return Done(ErrnoCode(errno, host));
  Fd out;
  TempFile temp;
  // The new file replaces the old one by rename, so it is given the old permission bits here.
  if (!files::CreateTempBeside(host, st.st_mode & 0777, "kvxcab", out, temp)) return Done(ErrnoCode(errno, host));
  uint64_t copied = 0;
  if (!WriteAt(out.get(), 0, layout.head.data(), layout.head.size()) ||
      !WriteAt(out.get(), tableAt, table.data(), table.size()) ||
      !CopyTail(in.get(), layout.filesEnd, out.get(), tableAt + table.size(), copied))
    return Done(ErrnoCode(errno, temp.path));
  // On the disk before the rename, so that the old cabinet is not replaced by one that is still
  // incomplete there.
  if (!files::SyncAndClose(out)) return Done(ErrnoCode(errno, temp.path));
  if (rename(temp.path.c_str(), host.c_str()) != 0) return Done(ErrnoCode(errno, host));
  temp.keep = true;
  return Done(ERROR_SUCCESS);
}

DWORD ExtractCabinet(const std::string& cabinetPath, const std::map<std::string, std::string>& targets,
                     const CabinetProgress& progress) {
  std::string host;
  Fd fd;
  if (DWORD e = OpenForReading(cabinetPath, host, fd)) return Done(e);
  CabLayout layout;
  if (DWORD e = ReadLayout(fd.get(), layout)) return Done(e);
  // The layout and the open descriptor stay alive in this function for as long as the threads of
  // Extract use them.
  return Done(Extract(fd.get(), layout, targets, progress));
}

}  // namespace Win
