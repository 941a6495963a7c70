#include "platform/invoke.h"

#include <fmt/format.h>

namespace tt {

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tt
