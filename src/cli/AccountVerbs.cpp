// (being written)
#include "cli/Cli.h"

namespace ld::cli {

std::vector<CVerb> AccountVerbs() { return {}; }

}  // namespace ld::cli
