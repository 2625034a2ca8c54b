// ldclient: the desktop client.
#include <string>
#include <vector>

#include "ClientApp.h"

int main(int argc, char** argv) {
    return ld::RunClient(std::vector<std::string>(argv + 1, argv + argc));
}
