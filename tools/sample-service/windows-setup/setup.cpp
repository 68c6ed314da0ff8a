// The sample product's setup program for Windows: it records that it ran, in which working
// directory and whether with administrator rights, in setup-ran.txt next to itself.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring &Text)
{
    // With a null buffer the call only reports the UTF-8 byte count; since the length is passed
    // explicitly, no terminating null is counted, and a failure gives 0 and so an empty string.
    const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Bytes(size_t(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), int(Text.size()), Bytes.data(), Size, nullptr, nullptr);
    return Bytes;
}

// Reports false both when the token cannot be opened and when its elevation cannot be queried.
bool Elevated()
{
    HANDLE Token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
        return false;
    TOKEN_ELEVATION Elevation{};
    DWORD Size = 0;
    const bool Known = GetTokenInformation(Token, TokenElevation, &Elevation, sizeof Elevation, &Size);
    CloseHandle(Token);
    return Known && Elevation.TokenIsElevated;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    std::wstring Self(MAX_PATH, L'\0');
    // The call returns the characters copied without the null, so the resize drops the unused
    // tail.
    Self.resize(GetModuleFileNameW(nullptr, Self.data(), DWORD(Self.size())));
    // If the path had no backslash, npos + 1 wraps to 0 and the marker is the bare file name.
    std::wstring Marker = Self.substr(0, Self.find_last_of(L'\\') + 1) + L"setup-ran.txt";
    std::wstring Here(MAX_PATH, L'\0');
    Here.resize(GetCurrentDirectoryW(DWORD(Here.size()), Here.data()));

    SYSTEMTIME Now;
    GetLocalTime(&Now);
    char Stamp[64];
    // The stamp takes 19 characters plus the null, well within 64.
    wsprintfA(Stamp, "%04u-%02u-%02u %02u:%02u:%02u", Now.wYear, Now.wMonth, Now.wDay, Now.wHour, Now.wMinute,
              Now.wSecond);
    const std::string Text = "setup ran at " + std::string(Stamp) + "\r\nworking directory: " + Utf8(Here) +
                             "\r\nadministrator rights: " + (Elevated() ? "yes" : "no") + "\r\n";

    // CREATE_ALWAYS replaces the marker of any earlier run.
    const HANDLE File = CreateFileW(Marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
        return 1;
    DWORD Written = 0;
    // A short write counts as failure just like a failed call.
    const bool Done = WriteFile(File, Text.data(), DWORD(Text.size()), &Written, nullptr) && Written == Text.size();
    CloseHandle(File);
    return Done ? 0 : 1;
}
