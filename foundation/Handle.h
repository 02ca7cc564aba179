// File-system handles: one object per item the library touches (a file, a
// folder, a symbolic link, an NTFS alternate data stream) with one virtual
// interface, its own lock and the Win32 error of its last operation. Objects
// are made by kind through CreateSyncHandle or CreateSyncHandleForPath and
// held through std::shared_ptr; making one touches nothing on disk. The log
// keeps its file as a FileHandle opened in the append mode; the identity and
// placeholder readers open StreamHandles in mode 4.
//
// Every operation runs under the object's lock, which is re-entrant (a
// critical section), because operations call one another. Two objects for
// the same item coordinate nothing; the share mode lets them coexist.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/FileUtil.h"
#include "foundation/PathVector.h"
#include "foundation/ScopedLock.h"

// The kinds that CreateSyncHandle accepts.
enum SyncHandleKind : int32_t {
  kSyncHandleFile = 1,
  kSyncHandleFolder = 2,
  kSyncHandleSymlink = 3,
  kSyncHandleFileAlias = 4,  // made as a FileHandle, which reports 1
  kSyncHandleStream = 5,
};

class SyncHandle {
 public:
  explicit SyncHandle(const std::wstring& itemPath);
  virtual ~SyncHandle();
  SyncHandle(const SyncHandle&) = delete;
  SyncHandle& operator=(const SyncHandle&) = delete;

  virtual bool Seek(uint64_t offset) = 0;
  virtual bool SetEndOfFile(uint64_t size) = 0;
  // The last component of the path; empty when the path ends in a separator.
  virtual std::wstring GetName();
  // Last-write time in Unix seconds; -1 where the kind has none, 0 when it
  // cannot be read.
  virtual int64_t GetModificationTime();
  virtual uint64_t GetSize();
  // Opens by FileOpenMode index. `reserved` is not read; callers pass 0 and
  // FILE_ATTRIBUTE_NORMAL as extraFlags.
  virtual bool Open(int32_t mode, int32_t reserved, uint32_t extraFlags) = 0;
  virtual void Close();
  virtual bool IsOpen() = 0;
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  // Exactly count bytes at offset; lastError 1168 when the data ends first.
  virtual bool ReadAt(void* buffer, uint64_t count, uint64_t offset) = 0;
  virtual uint32_t Write(const void* data, uint64_t count) = 0;
  virtual bool WriteAt(const void* data, uint64_t count, uint64_t offset) = 0;
  virtual bool Flush();
  // Kind 1 copies the file; other kinds copy the content of a handle of that
  // kind made for source.
  virtual bool CopyFrom(const std::wstring& source, int32_t kind) = 0;
  virtual bool Delete(bool recursive) = 0;
  // Deletes the named data streams; true when there are none to delete or
  // they cannot be listed.
  virtual bool RemoveStreams();
  virtual bool Create();
  virtual bool IsDeletePending();
  virtual int32_t GetKind() = 0;

  // Modes 1, 6, 7, 9 and 10.
  bool IsWritableMode() const;
  // lastError := GetLastError() while closed, 0 while open.
  void CaptureLastError();

  const std::wstring& Path() const { return path; }
  int32_t Mode() const;
  uint32_t LastError() const;

 protected:
  // Resets the fields to the closed state; closes nothing.
  void ResetClosed();

  std::wstring path;
  HANDLE handle;
  int32_t mode;
  uint32_t lastError;
  mutable CRITICAL_SECTION lock;
};

class FileHandle : public SyncHandle {
 public:
  explicit FileHandle(const std::wstring& itemPath) : SyncHandle(itemPath) {}
  ~FileHandle() override;

  bool Seek(uint64_t offset) override;
  bool SetEndOfFile(uint64_t size) override;
  int64_t GetModificationTime() override;
  uint64_t GetSize() override;
  bool Open(int32_t mode, int32_t reserved, uint32_t extraFlags) override;
  void Close() override;
  bool IsOpen() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  bool ReadAt(void* buffer, uint64_t count, uint64_t offset) override;
  uint32_t Write(const void* data, uint64_t count) override;
  bool WriteAt(const void* data, uint64_t count, uint64_t offset) override;
  bool Flush() override;
  bool CopyFrom(const std::wstring& source, int32_t kind) override;
  bool Delete(bool recursive) override;
  bool RemoveStreams() override;
  bool Create() override;
  bool IsDeletePending() override;
  int32_t GetKind() override { return kSyncHandleFile; }

 protected:
  // The system open behind Open, for a mode of the open-mode table. A file
  // opened another way (the log's append-only handle) replaces it; Open
  // keeps the read-only retry around it.
  virtual HANDLE OpenPath(int32_t mode, uint32_t extraFlags);
};

// A folder: created and deleted by path; it is never opened.
class FolderHandle : public FileHandle {
 public:
  explicit FolderHandle(const std::wstring& itemPath) : FileHandle(itemPath) {}

  bool Seek(uint64_t) override { return false; }
  bool SetEndOfFile(uint64_t) override { return false; }
  uint64_t GetSize() override { return 0; }
  bool Open(int32_t, int32_t, uint32_t) override { return false; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  bool ReadAt(void*, uint64_t, uint64_t) override { return false; }
  uint32_t Write(const void*, uint64_t) override { return 0; }
  bool WriteAt(const void*, uint64_t, uint64_t) override { return false; }
  bool Flush() override { return false; }
  bool CopyFrom(const std::wstring&, int32_t) override { return false; }
  // Recursive: the whole tree (links inside it removed, not entered);
  // otherwise the folder only when it is empty.
  bool Delete(bool recursive) override;
  // Creates every missing folder of the path, the last one included.
  bool Create() override;
  int32_t GetKind() override { return kSyncHandleFolder; }
};

// A symbolic link as a record: Write keeps the target text, nothing reaches
// the disk.
class SymlinkHandle : public FileHandle {
 public:
  explicit SymlinkHandle(const std::wstring& itemPath) : FileHandle(itemPath) {}

  bool Seek(uint64_t) override { return false; }
  bool SetEndOfFile(uint64_t) override { return false; }
  uint64_t GetSize() override { return 0; }
  bool Open(int32_t, int32_t, uint32_t) override { return false; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  bool ReadAt(void*, uint64_t, uint64_t) override { return false; }
  // data is a NUL-terminated UTF-16 target; count is not read. Answers the
  // target's length in characters.
  uint32_t Write(const void* data, uint64_t count) override;
  bool WriteAt(const void*, uint64_t, uint64_t) override { return false; }
  bool Flush() override { return false; }
  bool CopyFrom(const std::wstring&, int32_t) override { return false; }
  bool Create() override;
  int32_t GetKind() override { return kSyncHandleSymlink; }

  std::wstring Target() const;

 private:
  std::wstring target;
};

// An alternate data stream, made from a path whose last component is the
// stream name: D:\data\a.txt\info is the stream info of D:\data\a.txt, opened
// as D:\data\a.txt:info. `position` follows the file pointer through Read,
// Write, ReadAt, WriteAt and Seek.
class StreamHandle : public SyncHandle {
 public:
  explicit StreamHandle(const PathVector& vector);
  ~StreamHandle() override;

  bool Seek(uint64_t offset) override;
  bool SetEndOfFile(uint64_t size) override;
  std::wstring GetName() override;
  uint64_t GetSize() override;
  bool Open(int32_t mode, int32_t reserved, uint32_t extraFlags) override;
  void Close() override;
  bool IsOpen() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  bool ReadAt(void* buffer, uint64_t count, uint64_t offset) override;
  uint32_t Write(const void* data, uint64_t count) override;
  bool WriteAt(const void* data, uint64_t count, uint64_t offset) override;
  bool Flush() override;
  bool CopyFrom(const std::wstring& source, int32_t kind) override;
  bool Delete(bool recursive) override;
  bool IsDeletePending() override;
  int32_t GetKind() override { return kSyncHandleStream; }

  // filePath + ":" + streamName.
  std::wstring GetFullName() const;
  const std::wstring& StreamName() const { return streamName; }
  const std::wstring& FilePath() const { return filePath; }
  uint64_t Position() const;

 private:
  // position := the file pointer, after a transfer that may have moved it
  // by an unknown amount.
  void ResyncPosition();

  std::wstring streamName;
  std::wstring filePath;
  uint64_t position;
};

// Kind 1 or 4: FileHandle; 2: FolderHandle; 3: SymlinkHandle; 5:
// StreamHandle. Any other kind fails the consistency check (Handle:38). The
// new object is closed.
std::shared_ptr<SyncHandle> CreateSyncHandle(const PathVector& path, int32_t kind);
std::shared_ptr<SyncHandle> CreateSyncHandleForPath(const std::wstring& path, int32_t kind);
