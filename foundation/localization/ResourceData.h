// Read-only memory blocks: the abstract DataContainer (data, size, load
// status) and ResourceData, its one implementation, which maps the module
// resource of type "BIN" and id 111 of the DLL. In ShellMenuExt that
// resource is the language archive, read in place by ZipArchive.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Load status of a DataContainer.
enum DataStatus : uint32_t {
  DataLoaded = 0,
  DataNotLoaded = 1,
  DataResourceNotFound = 2,
};

// The module resource that holds the language archive.
constexpr WORD kLanguageArchiveResourceId = 111;
inline constexpr wchar_t kLanguageArchiveResourceType[] = L"BIN";

class DataContainer {
 public:
  virtual ~DataContainer() = default;
  virtual const void* GetData() const = 0;
  virtual size_t GetSize() const = 0;
  virtual uint32_t GetStatus() const = 0;
  // Drops the block; data and size read as null and 0 afterwards.
  virtual void Release() = 0;
};

// The resource "BIN" 111 of ModuleInstance, mapped by the constructor and
// held through std::shared_ptr. The bytes stay in the module's image; the
// block is never copied.
class ResourceData : public DataContainer {
 public:
  ResourceData();
  ~ResourceData() override;
  ResourceData(const ResourceData&) = delete;
  ResourceData& operator=(const ResourceData&) = delete;

  // Finds and maps the resource: status 0 when found (data and size as the
  // loader gives them, which may be null and 0), 2 when the module lacks it.
  void Load();

  const void* GetData() const override { return data; }
  size_t GetSize() const override { return size; }
  uint32_t GetStatus() const override { return status; }
  void Release() override;

 private:
  uint32_t status = DataNotLoaded;
  const void* data = nullptr;
  size_t size = 0;
  HGLOBAL resource = nullptr;
};

// A byte block held in memory rather than mapped from the module: the same
// container family, for data that is built or read at run time.
class ByteContainer {
 public:
  virtual ~ByteContainer() = default;

  void Clear() { bytes.clear(); }
  size_t SizeInBytes() const { return bytes.size(); }
  // Null when the block is empty.
  const uint8_t* Data() const { return bytes.empty() ? nullptr : bytes.data(); }

  std::vector<uint8_t> bytes;
};
