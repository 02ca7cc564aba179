// Maps the language archive resource of the DLL (see ResourceData.h).
#include "foundation/localization/ResourceData.h"

#include "foundation/com/Module.h"

ResourceData::ResourceData() { Load(); }

ResourceData::~ResourceData() { Release(); }

void ResourceData::Load() {
  HRSRC found = FindResourceW(ModuleInstance, MAKEINTRESOURCEW(kLanguageArchiveResourceId),
                              kLanguageArchiveResourceType);
  if (found == nullptr) {
    status = DataResourceNotFound;
    return;
  }
  // A null from LoadResource or LockResource is kept as it comes: the block
  // then reads as empty and the zip reader refuses it.
  resource = LoadResource(ModuleInstance, found);
  size = SizeofResource(ModuleInstance, found);
  data = resource != nullptr ? LockResource(resource) : nullptr;
  status = DataLoaded;
}

void ResourceData::Release() {
  data = nullptr;
  size = 0;
  // Resources of a loaded module live as long as the module; FreeResource
  // does nothing on Win32 and is kept for symmetry with LoadResource.
  if (resource != nullptr) FreeResource(resource);
}
