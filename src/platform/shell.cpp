#include "platform/shell.h"

namespace tt {

std::atomic<std::uint32_t> shortcut_hits{0};

}  // namespace tt
