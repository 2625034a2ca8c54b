// (being written)
#include "cli/Cli.h"

namespace ld::cli {

std::vector<CVerb> RunVerbs() { return {}; }

}  // namespace ld::cli
