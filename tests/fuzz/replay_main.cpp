// Runs a fuzz target over the inputs of its committed corpus, without the
// fuzzing engine, so that every build (the sanitizer build among them)
// replays them as ordinary tests. Each input is copied into a heap block of
// exactly its size, as the engine passes it, so that a read past its end is
// a read past the block.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", folder.c_str());
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(directory);
    std::sort(names.begin(), names.end());
    // A replay that finds nothing to replay proves nothing.
    if (names.empty()) {
        std::fprintf(stderr, "no inputs in %s\n", folder.c_str());
        return 1;
    }
    for (const std::string& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), name.c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), input.get());
        LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : input.get(), bytes.size());
    }
    std::printf("replayed %zu inputs of %s\n", names.size(), folder.c_str());
    return 0;
}
