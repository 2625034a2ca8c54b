// ldclient: the desktop client.
#include <cstdio>

int main() {
    std::fprintf(stderr, "ldclient: the main window is being built\n");
    return 1;
}
