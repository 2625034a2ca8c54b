// (being written)
#include "cli/Cli.h"

namespace ld::cli {

std::vector<CVerb> UnpackVerbs() { return {}; }

}  // namespace ld::cli
