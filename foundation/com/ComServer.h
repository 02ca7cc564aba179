// The COM in-process server frame, in one include: the object count and
// RefCountedObject, ComObject (reference counting and QueryInterface
// written once), ClassFactory<T> with CreateClassFactory<T>, the class
// identifiers and version text, the shared GDI+ start-up, and the module
// start-up with the DLL entry points. Module.h tells what each DLL supplies.
#pragma once

#include "foundation/com/ClassFactory.h"
#include "foundation/com/ClassId.h"
#include "foundation/com/ComObject.h"
#include "foundation/com/GdiplusUser.h"
#include "foundation/com/Module.h"
#include "foundation/com/ObjectCount.h"
