// (being written)
#include "cli/Cli.h"

namespace ld::cli {

std::vector<CVerb> GamesVerbs() { return {}; }

}  // namespace ld::cli
