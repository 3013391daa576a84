#pragma once
// The test binary started again as a second process: "--set-credential SERVICE USER VALUE"
// stores VALUE and exits 0.
#include <string>

namespace vl::test {

inline constexpr const char* kSetCredential = "--set-credential";

// Runs this executable with `args` and returns its exit code (-1 when it cannot start).
int run_self(const std::wstring& args);

// A name no other run of this binary uses, so tests started side by side in one prefix do not meet.
std::string unique_name(const std::string& stem);

} // namespace vl::test
