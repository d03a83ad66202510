// One QApplication for the process, set up as the program's own entry sets it up:
// no arguments for Qt and '.' as the decimal point.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Qt warns on every start without a runtime directory of the user's own; a run
// without one gets a private one, removed at its end.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir()
    {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pirv-xdg-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;  // made with mode 0700, as Qt wants it
        path_ = pattern;
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~PrivateRuntimeDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Headless also when the test list is read at build time.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    PrivateRuntimeDir runtimeDir;
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
