// The test program's replacement of operator new and delete, for the suites
// that count allocations (they include the counter alone).
#include "platform/testing/allocation_counter.hpp"
