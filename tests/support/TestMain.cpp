// Every test binary starts here: it gives the run a private temporary folder and points the
// client data folder and the runtime folder (lock, hand-off socket) into it, so tests never
// touch the developer's own client or data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string tmpl = "/tmp/ldtest.XXXXXX";
    if (!mkdtemp(tmpl.data())) return 2;
    setenv("LDTEST_TMP", tmpl.c_str(), 1);
    for (const char* sub : {"/data", "/run", "/home", "/config"})
        std::filesystem::create_directories(tmpl + sub);
    setenv("LDSOFT_DATA_DIR", (tmpl + "/data/").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmpl + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    setenv("HOME", (tmpl + "/home").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
