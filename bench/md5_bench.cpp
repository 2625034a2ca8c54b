// Hashes a file with the engine's own MD5 and prints the digest and the throughput, so that it
// can be held against `openssl md5` on the same file. With "--mem" the file is read into memory
// first and hashed from there several times, which measures the hashing alone; "--lanes" does the
// same with the file cut into MESSAGES (1 to 4, default 4) messages hashed side by side, as the
// download hashes the chunks of its connections.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/FileUtil.h"
#include "platform/MD5.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: md5_bench FILE [--mem|--lanes [ROUNDS [MESSAGES]]]\n");
        return 2;
    }
    const std::string path = argv[1];
    using Clock = std::chrono::steady_clock;
    if (argc >= 3 && std::strcmp(argv[2], "--lanes") == 0) {
        std::string bytes;
        if (!ld::ReadWholeFile(path, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const int rounds = argc >= 4 ? std::atoi(argv[3]) : 3;
        const int messages = argc >= 5 ? std::clamp(std::atoi(argv[4]), 1, ld::MD5::kLanes) : ld::MD5::kLanes;
        const size_t quarter = bytes.size() / messages;
        double best = 0;
        for (int i = 0; i < rounds; ++i) {
            ld::MD5 md5[ld::MD5::kLanes];
            ld::MD5* contexts[ld::MD5::kLanes];
            const uint8_t* data[ld::MD5::kLanes];
            size_t lengths[ld::MD5::kLanes];
            for (int l = 0; l < messages; ++l) {
                contexts[l] = &md5[l];
                data[l] = reinterpret_cast<const uint8_t*>(bytes.data()) + l * quarter;
                lengths[l] = quarter;
            }
            auto start = Clock::now();
            ld::MD5::UpdateLanes(contexts, data, lengths, messages);
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            double rate = quarter * messages / seconds / 1e6;
            if (rate > best) best = rate;
        }
        std::printf("lanes: %.1f MB/s over %d messages (best of %d)\n", best, messages, rounds);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[2], "--mem") == 0) {
        std::string bytes;
        if (!ld::ReadWholeFile(path, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        int rounds = argc >= 4 ? std::atoi(argv[3]) : 3;
        double best = 0;
        std::string text;
        for (int i = 0; i < rounds; ++i) {
            auto start = Clock::now();
            text = ld::GetStringMD5(bytes);
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            double rate = bytes.size() / seconds / 1e6;
            if (rate > best) best = rate;
        }
        std::printf("%s  %s\nmemory: %.1f MB/s (best of %d)\n", text.c_str(), path.c_str(), best, rounds);
        return 0;
    }
    auto start = Clock::now();
    std::string text = ld::GetFileMD5(path);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (text.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    long long size = std::ftell(f);
    std::fclose(f);
    std::printf("%s  %s\nfile: %.1f MB/s (%lld bytes in %.3f s)\n", text.c_str(), path.c_str(), size / seconds / 1e6,
                size, seconds);
    return 0;
}
