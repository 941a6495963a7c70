#pragma once
// What can be told of a repeat rule before libical walks it: libical's iterator searches for the next match
// until the year 2582 inside one call, so a rule no date can satisfy would spin for seconds.
#include <libical/ical.h>

namespace tt {

// False when no date-time can satisfy the rule's BY parts together: a month day that none of its months
// has (30 February, 31 April), a day of the year outside its months, a weekday position no month or year
// has, a set position beyond every set the rule makes. True says only that the rule may match.
bool rule_can_match(const icalrecurrencetype& rule);

}  // namespace tt
