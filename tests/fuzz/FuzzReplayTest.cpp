// Every input the fuzzers ever stopped on, and every seed, replayed through the
// same entry functions: a case that crashes or breaks an invariant aborts its
// test. Each file is a test of its own, named after its target and file.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;  // the folder under cases/ and corpus/
    Entry entry;
};

constexpr Target targets[] = {
    {"controller-replies", fuzzControllerReplies},
    {"value-entry", fuzzValueEntry},
    {"pirvctl-args", fuzzPirvctlArgs},
    {"telnet-stream", fuzzTelnetStream},
    {"port-url", fuzzPortUrl},
    {"network-pump", fuzzNetworkPump},
};

struct StoredInput {
    std::string target;
    Entry entry;
    std::string kind;  // "case" or "seed"
    fs::path file;
};

// What the test list shows for a case: its file, not the record's raw bytes.
void PrintTo(const StoredInput& input, std::ostream* out) { *out << input.file.string(); }

std::vector<StoredInput> storedInputs()
{
    std::vector<StoredInput> inputs;
    for (const Target& target : targets) {
        const std::pair<const char*, fs::path> folders[] = {
            {"case", fs::path(FUZZ_CASES_DIR) / target.name},
            {"seed", fs::path(FUZZ_CORPUS_DIR) / target.name},
        };
        for (const auto& [kind, folder] : folders) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) continue;
            std::vector<fs::path> files;
            for (const auto& item : fs::directory_iterator(folder, ec)) {
                if (item.is_regular_file() && item.path().filename().string()[0] != '.')
                    files.push_back(item.path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) inputs.push_back({target.name, target.entry, kind, file});
        }
    }
    return inputs;
}

std::string testName(const ::testing::TestParamInfo<StoredInput>& info)
{
    // The index keeps two files apart whose names differ only in punctuation.
    std::string name = info.param.target + "_" + info.param.kind + "_" +
                       info.param.file.filename().string() + "_" + std::to_string(info.index);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class FuzzReplay : public ::testing::TestWithParam<StoredInput> {};

TEST_P(FuzzReplay, RunsCleanly)
{
    std::ifstream in(GetParam().file, std::ios::binary);
    ASSERT_TRUE(in) << GetParam().file;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(GetParam().entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Stored, FuzzReplay, ::testing::ValuesIn(storedInputs()), testName);

}  // namespace
