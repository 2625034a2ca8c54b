// (being written)
#include "cli/Cli.h"

namespace ld::cli {

std::vector<CVerb> CatalogueVerbs() { return {}; }

}  // namespace ld::cli
