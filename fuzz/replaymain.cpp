// Replays saved inputs through a fuzz target without libFuzzer: every file
// named on the command line, and every file of every folder named there,
// in name order. Fails when there was no input at all or a file could not
// be read; a broken invariant aborts inside the target.

#include "fuzzsupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool readFile(const fs::path &path, std::vector<uint8_t> *bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code error;
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry &entry : fs::directory_iterator(path, error)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(path);
        }
        if (error) {
            std::cerr << path.string() << ": " << error.message() << '\n';
            return 2;
        }
    }

    for (const fs::path &path : inputs) {
        std::vector<uint8_t> bytes;
        if (!readFile(path, &bytes)) {
            std::cerr << path.string() << ": cannot be read\n";
            return 2;
        }
        // Named before the run, so that an abort shows which input it was.
        std::cout << "input " << path.string() << " (" << bytes.size() << " bytes)" << std::endl;
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }

    std::cout << "ran " << inputs.size() << " inputs" << std::endl;
    return inputs.empty() ? 1 : 0;
}
