// The registration writer (see Registration.h). Being completed: the units
// it builds on are not in the tree yet.
#include "foundation/com/Registration.h"
