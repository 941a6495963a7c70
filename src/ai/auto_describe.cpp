#include "ai/auto_describe.h"

namespace tt {

// The describer is not part of this build yet: nothing to start.
void maybe_auto_describe(AppContext&, const Entry&) {}

}  // namespace tt
