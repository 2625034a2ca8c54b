#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ld {
struct CStoreNotice;
} // namespace ld

namespace ld::cli {

// One verb of the command line: `ldsoft <name> args...`. Handlers return the process exit code.
struct CVerb {
    const char* name;
    const char* usage;   // shown by --help
    const char* summary; // one line
    int (*run)(const std::vector<std::string>& args);
};

// The verbs of each subsystem, gathered by main.
std::vector<CVerb> ConfigVerbs();
std::vector<CVerb> FetchVerbs();
std::vector<CVerb> GamesVerbs();
std::vector<CVerb> CatalogueVerbs();
std::vector<CVerb> RunVerbs();
std::vector<CVerb> UnpackVerbs();
std::vector<CVerb> AccountVerbs();
std::vector<CVerb> TaskVerbs();

// Prints "ldsoft: <message>" to stderr and returns the exit code for failures.
int Fail(const std::string& message);

// "12.3 MiB"-style sizes and "m:ss" / "h:mm:ss" durations ("--:--" for a negative, unknown one),
// as the progress lines show them.
std::string FormatBytes(int64_t bytes);
std::string FormatDuration(int64_t seconds);

// Tells the user on stderr which record files were found damaged, where the damaged bytes were
// kept and which earlier copy took their place.
void PrintStoreNotices(const std::vector<CStoreNotice>& notices);

// The exit code for wrong usage; prints the verb's usage line.
int Usage(const CVerb& verb);

} // namespace ld::cli
