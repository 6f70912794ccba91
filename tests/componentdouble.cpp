// component_double: a test double of the configuration component for the
// launcher's tests (named by ZORLO_CONFIGURE_PROGRAM). Each call appends the
// line "call <arguments joined by blanks>" to ZORLO_TEST_COMPONENT_RECORD,
// then:
// - sets the values of ZORLO_TEST_COMPONENT_SET ("Name=text;Name=dword:N",
//   ';' between values) in the launcher's settings file;
// - waits while the file ZORLO_TEST_COMPONENT_HOLD does not exist (a dialog
//   that stays open; at most 60 s);
// - ends with ZORLO_TEST_COMPONENT_EXIT (default 0).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/host/registry.h"

namespace {

std::string Setting(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

void SetValues(const std::string& spec) {
    RegKey key;
    if (spec.empty() || HostRegCreateKey(RegRoot::kCurrentUser, kSoloEditionKey,
                                         kKeyQueryValue | kKeySetValue, &key) != kRegOk) {
        return;
    }
    std::stringstream in(spec);
    std::string item;
    while (std::getline(in, item, ';')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (value.rfind("dword:", 0) == 0) {
            HostRegSetDword(key, name.c_str(),
                            static_cast<uint32_t>(std::strtoul(value.c_str() + 6, nullptr, 0)));
        } else {
            HostRegSetText(key, name.c_str(), value);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string call = "call";
    for (int i = 1; i < argc; ++i)
        call += std::string(" ") + argv[i];
    if (const std::string record = Setting("ZORLO_TEST_COMPONENT_RECORD"); !record.empty()) {
        std::ofstream(record, std::ios::app) << call << "\n";
    }
    SetValues(Setting("ZORLO_TEST_COMPONENT_SET"));
    if (const std::string hold = Setting("ZORLO_TEST_COMPONENT_HOLD"); !hold.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string code = Setting("ZORLO_TEST_COMPONENT_EXIT");
    return code.empty() ? 0 : std::atoi(code.c_str());
}
