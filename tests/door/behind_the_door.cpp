// Built only by the engine_door test, which expects it to fail: the table components' layer
// includes a header that is the engine's own.
#include "paradox/blocks.h"
