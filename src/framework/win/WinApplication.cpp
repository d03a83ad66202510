// The application's calls that reach the system: its message loop and the
// resources of the program's module.
#include "framework/Application.h"

#include "framework/Resource.h"

#include <string>

namespace framework {

int Application::Run()
{
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return ExitInstance();
}

HICON Application::LoadIcon(int id) const
{
    return ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

std::string LoadString(int id)
{
    // Far more room than the table's strings take; a longer one is cut.
    std::string text(4096, '\0');
    int n = ::LoadStringA(::GetModuleHandleA(nullptr), static_cast<UINT>(id), text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

}  // namespace framework
