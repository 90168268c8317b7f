// Header-only fakes; this unit keeps the helper library non-empty.
#include "fakenodeenv.h"
