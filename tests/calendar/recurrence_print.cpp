// Prints the meetings a feed gives over some windows, for the recurrence check that compares them with
// another reading of the same rules. One JSON object a line on standard input:
//   {"ics": feed text, "windows": [[from, to], ...]}   (epoch ms)
// and one JSON line out for each: [[[start, end], ...], ...], one list a window, in time order.
#include <cstdio>
#include <iostream>
#include <string>

#include "calendar/ics.h"
#include "calendar/meetings.h"
#include "util/json.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const tt::Json in = tt::Json::parse(line);
        auto calendar = tt::parse_ics(in.at("ics").get<std::string>());
        tt::Json out = tt::Json::array();
        for (const auto& window : in.at("windows")) {
            tt::Json meetings = tt::Json::array();
            if (calendar) {
                auto expansion = tt::expand_feed(*calendar, tt::Link{"l", "Check", "u"}, window.at(0).get<std::int64_t>(),
                                                 window.at(1).get<std::int64_t>());
                std::ranges::sort(expansion.meetings, {}, &tt::Meeting::started_at);
                for (const auto& m : expansion.meetings) meetings.push_back(tt::Json::array({m.started_at, m.ended_at}));
            }
            out.push_back(std::move(meetings));
        }
        std::cout << tt::dump_json(out) << '\n' << std::flush;
    }
    return 0;
}
