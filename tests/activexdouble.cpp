// libactivex_double.so: a component library for the launcher's update-list
// tests. Its DllRegisterServer appends "registered" to the file
// ZORLO_TEST_ACTIVEX_MARK and returns ZORLO_TEST_ACTIVEX_RESULT (default 0).
#include <cstdint>
#include <cstdlib>
#include <fstream>

extern "C" int32_t DllRegisterServer() {
    if (const char* mark = std::getenv("ZORLO_TEST_ACTIVEX_MARK")) {
        std::ofstream(mark, std::ios::app) << "registered\n";
    }
    const char* result = std::getenv("ZORLO_TEST_ACTIVEX_RESULT");
    return result != nullptr ? static_cast<int32_t>(std::strtol(result, nullptr, 0)) : 0;
}
