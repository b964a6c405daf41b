// Built with NDEBUG set the other way than the rest of the tests, whichever way that is.
#ifdef NDEBUG
#undef NDEBUG
#else
#define NDEBUG
#endif

#include "klib/sync/locks/lock_layouts_test.h"

namespace klib::testing {

LockLayouts lock_layouts_other_ndebug() { return lock_layouts_here(); }

}  // namespace klib::testing
