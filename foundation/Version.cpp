// Holds no code yet; keeps the library non-empty.
#include "foundation/Version.h"
