/*
 * Runs the gate against scripted disk states and compares the calls it makes, in order, with an
 * expected list. The gate's table holds plain function pointers, so its lambdas capture nothing
 * and share one global script, which supplies the states and records the calls. Each case replaces
 * the script before it runs the gate. Sleeps are only recorded, so the waits take no real time.
 */
#include "diskserver/admin/consolegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the gate did, one word a call, and the states it is given in turn.
struct Script {
    std::vector<int32_t> states;
    size_t next = 0;
    int entryAfter = 0;  // polls of the "System" entry before it is there
    // What updateRun answers; that call alone leaves no word in the list.
    bool update = false;
    std::vector<std::string> calls;
};
Script script;

// The entries are positional and must keep the member order of ConsoleGateOps: two swapped entries
// of the same type would still compile.
const ConsoleGateOps kScripted = {
    [] { script.calls.push_back("last"); },
    [] {
        script.calls.push_back("state");
        // Once the states run out it gives 99, an undefined state, so a gate that polls too often
        // halts and fails the case instead of looping for ever.
        return script.next < script.states.size() ? script.states[script.next++] : 99;
    },
    [] { script.calls.push_back("online"); },
    [] { script.calls.push_back("offline"); },
    [] {
        script.calls.push_back("entry");
        // With entryAfter 2 the tries see 2, 1 and 0: two fail and the third succeeds.
        return script.entryAfter-- <= 0;
    },
    [] { script.calls.push_back("load"); },
    [](uint32_t ms) { script.calls.push_back("sleep" + std::to_string(ms)); },
    [](const char* text) { script.calls.push_back(text); },
    [] { return script.update; },
};

std::vector<std::string> Repeat(int n, const std::vector<std::string>& what) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), what.begin(), what.end());
    return out;
}
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ConsoleStartGate, StateSequences) {
    const std::string erase = "***** ATTENTION! THIS DISK MUST BE ERASED BEFORE USE. *****\r\n";
    const std::string halt =
        "***** ATTENTION! UNDEFINED DISK STATE. CONSOLE EXECUTION HALTED. *****\r\n";
    const std::vector<std::string> offlinePoll = {"state", "sleep2000"};
    struct Case {
        const char* what;
        std::vector<int32_t> states;
        int entryAfter;
        bool update;
        int32_t result;
        std::vector<std::string> calls;
    };
    // Six offline states give five polls that sleep and a sixth that acts without sleeping. The
    // erase case sets entryAfter to 5 to show that one failed try does not hold up the settings.
    const Case cases[] = {
        {"online, the entry at once",
         {0},
         0,
         false,
         kGateStart,
         {"last", "state", "entry", "load"}},
        {"online, the entry after two polls",
         {0},
         2,
         false,
         kGateStart,
         {"last", "state", "entry", "sleep2000", "entry", "sleep2000", "entry", "load"}},
        {"must be erased", {2}, 5, false, kGateStart, {"last", "state", erase, "entry", "load"}},
        {"offline six polls: online for the settings, then offline",
         {3, 3, 3, 3, 3, 3},
         0,
         false,
         kGateStart,
         Join({{"last"}, Repeat(5, offlinePoll), {"state", "online", "entry", "load", "offline"}})},
        {"offline six polls in an update run: stays online",
         {3, 3, 3, 3, 3, 3},
         0,
         true,
         kGateStart,
         Join({{"last"}, Repeat(5, offlinePoll), {"state", "online", "entry", "load"}})},
        {"checking in between counts again",
         {3, 3, 4, 3, 3, 3, 3, 3, 3},
         0,
         false,
         kGateStart,
         Join({{"last"},
               Repeat(2, offlinePoll),
               {"state", "sleep2000"},
               Repeat(5, offlinePoll),
               {"state", "online", "entry", "load", "offline"}})},
        {"an undefined state halts at once", {7}, 0, false, kGateHalted, {"last", "state", halt}},
        {"offline, then online",
         {3, 3, 0},
         0,
         false,
         kGateStart,
         Join({{"last"}, Repeat(2, offlinePoll), {"state", "entry", "load"}})},
    };
    for (const Case& c : cases) {
        // A fresh script also resets the position and the recorded calls of the case before.
        script = Script{c.states, 0, c.entryAfter, c.update, {}};
        EXPECT_EQ(ConsoleStartGate(kScripted), c.result) << c.what;
        EXPECT_EQ(script.calls, c.calls) << c.what;
    }
}

}  // namespace
